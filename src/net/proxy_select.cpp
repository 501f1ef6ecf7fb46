#include "net/proxy_select.h"

#include <cctype>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "net/no_proxy.h"
#include "support/env.h"

namespace brisel::net {
namespace {

std::optional<std::string> either_case(const EnvLookup& lookup, const char* lower_name) {
  if (auto v = lookup(lower_name); v && !v->empty()) return v;
  std::string upper(lower_name);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (auto v = lookup(upper.c_str()); v && !v->empty()) return v;
  return std::nullopt;
}

bool scope_covers(ProxyScope scope, std::string_view scheme) {
  switch (scope) {
    case ProxyScope::Http:
      return scheme == "http";
    case ProxyScope::Https:
      return scheme == "https";
    case ProxyScope::All:
      return true;
  }
  return false;
}

}  // namespace

EnvProxies read_env_proxies(const EnvLookup& lookup) {
  EnvProxies e;
  e.http = either_case(lookup, "http_proxy");
  e.https = either_case(lookup, "https_proxy");
  e.all = either_case(lookup, "all_proxy");
  e.no_proxy = either_case(lookup, "no_proxy");
  return e;
}

EnvProxies read_env_proxies() {
  return read_env_proxies([](const char* name) { return env::get(name); });
}

std::optional<std::string> choose_proxy(const std::vector<Proxy>& proxies, const EnvProxies& env,
                                        std::string_view scheme, std::string_view host) {
  if (!proxies.empty()) {
    for (const auto& p : proxies) {
      if (!scope_covers(p.scope, scheme)) continue;
      if (p.no_proxy && no_proxy_matches(*p.no_proxy, host)) continue;
      return p.url;
    }
    return std::nullopt;
  }
  const std::optional<std::string>* chosen = nullptr;
  if (scheme == "http" && env.http)
    chosen = &env.http;
  else if (scheme == "https" && env.https)
    chosen = &env.https;
  else if (env.all)
    chosen = &env.all;
  if (!chosen) return std::nullopt;
  if (env.no_proxy && no_proxy_matches(*env.no_proxy, host)) return std::nullopt;
  return **chosen;
}

std::optional<std::string> check_proxy_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return std::string("out of memory");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fmt::format("invalid proxy address: {}", curl_url_strerror(rc));
  char* scheme = nullptr;
  rc = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  std::string s = rc == CURLUE_OK ? scheme : "";
  curl_free(scheme);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s != "http" && s != "https" && s != "socks4" && s != "socks4a" && s != "socks5" &&
      s != "socks5h")
    return fmt::format("invalid proxy address: unsupported proxy scheme '{}'", s);
  char* host = nullptr;
  rc = curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
  bool has_host = rc == CURLUE_OK && host && *host;
  curl_free(host);
  if (!has_host) return std::string("invalid proxy address: no host");
  return std::nullopt;
}

}  // namespace brisel::net
