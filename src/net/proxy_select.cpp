#include "net/proxy_select.h"

#include <cctype>

#include "net/no_proxy.h"
#include "net/proxy_address.h"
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

}  // namespace brisel::net
