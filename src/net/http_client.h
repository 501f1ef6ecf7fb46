// HTTP client layer over libcurl. (Contract for the client's configuration; the request API
// is added by the client layer itself.)
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/expected.h"

namespace brisel::net {

enum class ProxyScope { Http, Https, All };  // which request addresses a proxy serves

struct Proxy {
  ProxyScope scope;
  std::string url;                      // already normalised, e.g. "socks5://127.0.0.1:1080"
  std::optional<std::string> no_proxy;  // NO_PROXY syntax, comma separated
};

struct ClientOptions {
  std::optional<std::string> user_agent;                     // none: libcurl sends none
  std::optional<std::chrono::milliseconds> connect_timeout;  // none: libcurl's default
  // Proxies in the order added; the first whose scope matches and whose exclusions do not
  // name the host serves a request. Empty: proxies come from the environment variables.
  std::vector<Proxy> proxies;
};

// The options of the shared client: user agent "kelvorn-brisel/0.1.0", 10 s connect timeout.
ClientOptions default_client_options();

// Checks a proxy address as the proxy constructor does; the error text when rejected.
std::optional<std::string> check_proxy_url(const std::string& url);

class HttpClient {
 public:
  HttpClient() = default;  // an unbuilt client; build() makes a usable one
  static Expected<HttpClient, std::string> build(ClientOptions options);
  bool valid() const { return state_ != nullptr; }

 private:
  struct State;
  std::shared_ptr<const State> state_;
};

}  // namespace brisel::net
