#include "models/proxy_config.h"

#include <chrono>

#include <fmt/format.h>

#include "brisel_version.h"
#include "net/proxy_address.h"
#include "net/url.h"
#include "support/log.h"
#include "support/text.h"

namespace brisel {

namespace {

constexpr const char* kTarget = "kelvorn_brisel_lib::models::proxy_config";
constexpr auto kConnectTimeout = std::chrono::seconds(10);

}  // namespace

std::string invalid_proxy_text(const ProxyKind& kind, std::string_view detail) {
  return fmt::format("Invalid {} proxy URL: {}", kind.name, detail);
}

std::string normalize_proxy_url(std::string_view stored, std::string_view default_scheme) {
  std::string_view trimmed = trim_unicode_whitespace(stored);
  // An address with a scheme of its own keeps it, in whatever case: the reader then takes it or
  // names it, rather than reading the scheme as a host with the default one in front.
  if (net::authority_bounds(trimmed)) return std::string(trimmed);
  return fmt::format("{}://{}", default_scheme, trimmed);
}

net::ClientOptions client_options_for(const ProxyConfig& config) {
  net::ClientOptions options;
  options.user_agent = kUserAgent;
  options.connect_timeout = kConnectTimeout;
  if (!config.enabled) return options;

  for (const ProxyKind& kind : kProxyKinds) {
    const std::optional<std::string>& stored = config.*kind.address;
    if (!stored) continue;
    std::string url = normalize_proxy_url(*stored, kind.default_scheme);
    if (auto read = net::read_proxy_address(url); !read) {
      // Kept all the same: the requests it would serve fail, naming it, rather than going
      // direct or through a proxy chosen for others. The line shows no password.
      LOG_WARN(
          kTarget,
          invalid_proxy_text(kind, net::shown_proxy(kind.warning_shows_stored ? *stored : url)),
          {"error", read.error()});
    }
    options.proxies.push_back(net::Proxy{kind.scope, std::move(url), config.no_proxy});
  }
  return options;
}

Expected<net::HttpClient, std::string> build_http_client(const ProxyConfig& config) {
  return net::HttpClient::build(client_options_for(config));
}

}  // namespace brisel
