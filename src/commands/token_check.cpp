#include "commands/token_check.h"

#include <chrono>

#include "commands/proxy_settings.h"
#include "commands/registration.h"
#include "commands/settings.h"
#include "hub/hub_source.h"
#include "json/json_read.h"
#include "net/http_client.h"
#include "net/proxy_address.h"
#include "support/env.h"
#include "support/text.h"

namespace brisel {

namespace {

Json answer(bool valid, const AccountFields& account, std::optional<std::string> error) {
  Json out = Json::object();
  out["valid"] = valid;
  out["username"] = account.username ? Json(*account.username) : Json(nullptr);
  out["email"] = account.email ? Json(*account.email) : Json(nullptr);
  out["error"] = error ? Json(*error) : Json(nullptr);
  out["scopes"] = Json::array();
  return out;
}

Json failure(std::string code) {
  return answer(false, {}, std::move(code));
}

// The fallback client: 5 s to connect, its own user agent, proxies only from the environment.
Expected<net::HttpClient, std::string> fallback_client() {
  net::ClientOptions o;
  o.user_agent = "Kelvorn-Brisel/1.0";
  o.connect_timeout = std::chrono::seconds(5);
  o.request_timeout = std::chrono::seconds(20);
  return net::HttpClient::build(std::move(o));
}

// `proxy`: the check's own proxy, trimmed ("" for none).
std::optional<net::HttpClient> choose_client(const std::string& proxy) {
  ProxyConfig stored = proxy_config_from_settings();
  std::optional<Expected<net::HttpClient, std::string>> built;
  if (!proxy.empty()) {
    ProxyConfig only;
    only.socks = proxy;
    only.enabled = true;
    built = build_http_client(only);
  } else if (stored.enabled) {
    built = build_http_client(stored);
  }
  if (built && built->has_value()) return std::move(**built);
  if (auto c = fallback_client()) return std::move(*c);
  if (auto c = net::HttpClient::build(net::ClientOptions{})) return std::move(*c);
  return std::nullopt;
}

std::string failure_code(const net::HttpError& e) {
  // The proxy's refusal is not the hub's: the token was never shown to the hub.
  if (e.proxy_refusal) return "proxy_auth_failed";
  if (e.is_timeout()) return "timeout";
  if (e.is_connect()) return "connect_failed";
  return "request_failed";
}

int64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : static_cast<int64_t>(s);
}

}  // namespace

AccountFields account_fields(const SortedJson& v) {
  AccountFields out;
  if (!v.is_object()) return out;
  for (const char* key : {"fullname", "name", "username"}) {
    auto it = v.find(key);
    if (it == v.end()) continue;
    if (it->is_string()) out.username = it->get<std::string>();
    break;  // the first key present decides, whatever its value
  }
  if (auto it = v.find("email"); it != v.end() && it->is_string())
    out.email = it->get<std::string>();
  return out;
}

Expected<Json, AppError> validate_hf_token(const std::string& token_arg,
                                           const std::optional<std::string>& proxy_url) {
  std::string token(trim_unicode_whitespace(token_arg));
  if (token.empty()) return failure("empty_token");

  // A proxy asked for but unreadable is refused: the token must not go direct instead. It is
  // read as the SOCKS proxy it becomes (choose_client).
  std::string proxy(trim_unicode_whitespace(proxy_url.value_or("")));
  const std::string_view scheme = proxy_kind(&ProxyConfig::socks).default_scheme;
  if (!proxy.empty())
    if (auto read = net::read_proxy_address(normalize_proxy_url(proxy, scheme)); !read)
      return unexpected(AppError::validation("Invalid proxyUrl: " + read.error()));

  auto client = choose_client(proxy);
  if (!client) return failure("request_failed");

  auto request = net::Request::get(net::hub_base() + "/api/whoami-v2");
  request.header("Authorization", "Bearer " + token);
  // Every client gets the fallback's overall bound, so that a hub or proxy that accepts the
  // connection and never answers cannot leave the check without an answer.
  request.timeout = env::scaled(std::chrono::seconds(20));

  net::HttpStream stream = client->open(std::move(request));
  // The account's reply is a few KB; a longer or deeper one counts as unreadable (null).
  constexpr size_t kMaxReply = size_t{256} * 1024;
  std::string body;
  auto sink = [&body](std::string_view piece) {
    if (piece.size() > kMaxReply - body.size()) return false;
    body.append(piece);
    return true;
  };
  for (;;) {
    auto ev = stream.next(std::chrono::seconds(1), sink);
    if (ev.kind == net::StreamEvent::Kind::Head) break;
    if (ev.kind == net::StreamEvent::Kind::Failed) return failure(failure_code(stream.error()));
  }
  int status = stream.head().status;
  if (status == 401 || status == 403) return failure("invalid_token");
  if (status != 200) return failure("http_" + std::to_string(status));

  // A body that cannot be read or parsed counts as null: the token is still good.
  bool complete = false;
  for (;;) {
    auto ev = stream.next(std::chrono::seconds(1), sink);
    if (ev.kind == net::StreamEvent::Kind::End) {
      complete = true;
      break;
    }
    if (ev.kind == net::StreamEvent::Kind::Failed) break;
  }
  SortedJson parsed = nullptr;
  if (complete && !json_nesting_error(body)) {
    parsed = SortedJson::parse(body, nullptr, false);
    if (parsed.is_discarded()) parsed = nullptr;
  }
  AccountFields account = account_fields(parsed);
  // An account that could not be stored is answered as such: the page would otherwise show
  // one that the next start does not have.
  if (auto failed = record_account(account.username, account.email, now_seconds()))
    return unexpected(std::move(*failed));
  return answer(true, account, std::nullopt);
}

void register_token_commands(Dispatcher& d) {
  d.add("validate_hf_token", RunsOn::Task, [](Args& a, CommandContext&) {
    std::string token;
    std::optional<std::string> proxy_url;
    if (!a.text("token", token) || !a.optional_text("proxyUrl", proxy_url)) return a.failure();
    auto checked = validate_hf_token(token, proxy_url);
    if (!checked) return CommandResult::failure(app_error_text(checked.error()));
    return CommandResult::success(std::move(*checked));
  });
}

}  // namespace brisel
