// The proxy settings and the HTTP clients built from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "net/http_client.h"

namespace brisel {

struct ProxyConfig {
  std::optional<std::string> http{};
  std::optional<std::string> https{};
  std::optional<std::string> socks{};
  std::optional<std::string> no_proxy{};
  bool enabled = false;

  bool operator==(const ProxyConfig&) const = default;
};

// The proxy kinds of the settings, in the order the client takes them: the field of each, the
// name its texts give it, the scheme an address without one takes, the requests it serves.
struct ProxyKind {
  std::optional<std::string> ProxyConfig::*address;
  std::string_view name;
  std::string_view default_scheme;
  net::ProxyScope scope;
  // Its warning shows the address as stored rather than as normalised.
  bool warning_shows_stored;
};
inline constexpr ProxyKind kProxyKinds[] = {
    {&ProxyConfig::http, "HTTP", "http", net::ProxyScope::Http, false},
    {&ProxyConfig::https, "HTTPS", "http", net::ProxyScope::Https, false},
    {&ProxyConfig::socks, "SOCKS", "socks5", net::ProxyScope::All, true},
};

// The kind of the field `address` of a ProxyConfig.
constexpr const ProxyKind& proxy_kind(std::optional<std::string> ProxyConfig::*address) {
  for (const ProxyKind& kind : kProxyKinds)
    if (kind.address == address) return kind;
  return kProxyKinds[0];
}

// "Invalid <kind's name> proxy URL: <detail>", for an address of that kind no request can read.
std::string invalid_proxy_text(const ProxyKind& kind, std::string_view detail);

// Trims Unicode white space; keeps an address that starts with a scheme of its own (a scheme,
// ":" and two slashes, as `net::authority_bounds` finds one), else puts "<default_scheme>://"
// in front.
std::string normalize_proxy_url(std::string_view stored, std::string_view default_scheme);

// The client configuration for `config`: user agent "kelvorn-brisel/<version>", 10 s connect
// timeout and, when enabled, the HTTP, HTTPS and SOCKS proxies in that order (an address that
// cannot be read is logged and kept: the requests it would serve fail, naming it).
net::ClientOptions client_options_for(const ProxyConfig& config);
Expected<net::HttpClient, std::string> build_http_client(const ProxyConfig& config);

}  // namespace brisel
