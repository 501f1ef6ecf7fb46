// Which proxy serves a request: the configured list, or else the proxy environment variables.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace brisel::net {

// The proxy environment as curl reads it, but with HTTP_PROXY honoured in upper case too:
// for each of http_proxy, https_proxy, all_proxy and no_proxy the lower-case name wins when
// both are set; an empty value counts as unset.
struct EnvProxies {
  std::optional<std::string> http;
  std::optional<std::string> https;
  std::optional<std::string> all;
  std::optional<std::string> no_proxy;
  // The variable each proxy was read from ("http_proxy" or "HTTP_PROXY", ...), for the texts.
  std::string http_from, https_from, all_from;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvProxies read_env_proxies(const EnvLookup& lookup);
EnvProxies read_env_proxies();  // from the process environment

struct ProxyChoice {
  std::string address;
  std::string from;  // the environment variable it was read from; "" for a configured proxy
};

// The proxy for a request to `scheme`://`host` (both lower case), or nothing for a direct
// connection. With a configured list: its first proxy whose scope covers the scheme and whose
// exclusions do not name the host; the environment is then not consulted at all. Without one:
// the scheme's variable, else ALL_PROXY, unless NO_PROXY names the host.
std::optional<ProxyChoice> choose_proxy(const std::vector<Proxy>& proxies, const EnvProxies& env,
                                        std::string_view scheme, std::string_view host);

}  // namespace brisel::net
