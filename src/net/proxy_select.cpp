/*
 * Picks the proxy for a request, either from a configured list or from the proxy environment
 * variables. read_env_proxies gathers the four variables and records which name supplied each one.
 * choose_proxy uses the list when it has any entry, and the environment only otherwise.
 */
#include "net/proxy_select.h"

#include <cctype>

#include "net/no_proxy.h"
#include "net/proxy_address.h"
#include "support/env.h"

namespace brisel::net {
namespace {

// The value of `lower_name` or else of its upper-case form; `from` is set to the name read.
std::optional<std::string> either_case(const EnvLookup& lookup, const char* lower_name,
                                       std::string* from = nullptr) {
  std::string upper(lower_name);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& name : {std::string(lower_name), upper}) {
    // The lower-case name is tried first, and an empty value counts as unset, so an empty
    // http_proxy falls through to HTTP_PROXY.
    if (auto v = lookup(name.c_str()); v && !v->empty()) {
      if (from) *from = name;
      return v;
    }
  }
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
  e.http = either_case(lookup, "http_proxy", &e.http_from);
  e.https = either_case(lookup, "https_proxy", &e.https_from);
  e.all = either_case(lookup, "all_proxy", &e.all_from);
  e.no_proxy = either_case(lookup, "no_proxy");
  return e;
}

EnvProxies read_env_proxies() {
  return read_env_proxies([](const char* name) { return env::get(name); });
}

std::optional<ProxyChoice> choose_proxy(const std::vector<Proxy>& proxies, const EnvProxies& env,
                                        std::string_view scheme, std::string_view host) {
  // A non-empty list is used alone: the first entry whose scope covers the scheme and whose own
  // no_proxy does not exclude the host wins. If none qualifies, no proxy is used, even when the
  // environment names one.
  if (!proxies.empty()) {
    for (const auto& p : proxies) {
      if (!scope_covers(p.scope, scheme)) continue;
      if (p.no_proxy && no_proxy_matches(*p.no_proxy, host)) continue;
      return ProxyChoice{p.url, ""};
    }
    return std::nullopt;
  }
  std::optional<ProxyChoice> chosen;
  // The scheme's own variable comes first, else all_proxy, so an https request with only
  // http_proxy set gets no proxy.
  if (scheme == "http" && env.http)
    chosen = ProxyChoice{*env.http, env.http_from};
  else if (scheme == "https" && env.https)
    chosen = ProxyChoice{*env.https, env.https_from};
  else if (env.all)
    chosen = ProxyChoice{*env.all, env.all_from};
  if (!chosen) return std::nullopt;
  // The environment's no_proxy is checked only after a proxy is found, whichever variable supplied
  // it.
  if (env.no_proxy && no_proxy_matches(*env.no_proxy, host)) return std::nullopt;
  return chosen;
}

}  // namespace brisel::net
