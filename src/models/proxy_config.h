// The proxy settings and the HTTP clients built from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "support/expected.h"

namespace brisel {

struct ProxyConfig {
  std::optional<std::string> http{};
  std::optional<std::string> https{};
  std::optional<std::string> socks{};
  std::optional<std::string> no_proxy{};
  bool enabled = false;

  bool operator==(const ProxyConfig&) const = default;
};

// Trims Unicode white space; keeps an address that starts with "http://", "https://",
// "socks5://" or "socks5h://" (exactly, lower case), else puts "<default_scheme>://" in front.
std::string normalize_proxy_url(std::string_view stored, std::string_view default_scheme);

// The client configuration for `config`: user agent "kelvorn-brisel/<version>", 10 s connect
// timeout and, when enabled, the HTTP, HTTPS and SOCKS proxies in that order (an address that
// cannot be read is logged and kept: the requests it would serve fail, naming it).
net::ClientOptions client_options_for(const ProxyConfig& config);
Expected<net::HttpClient, std::string> build_http_client(const ProxyConfig& config);

}  // namespace brisel
