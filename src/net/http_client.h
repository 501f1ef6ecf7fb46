// HTTP client layer over libcurl: a cheap copyable handle whose copies share connections,
// DNS answers and TLS sessions; buffered requests and streaming ones; redirects followed by
// the client itself, so that each hop gets its own proxy choice and Authorization is never
// carried to another host.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "net/http_stream.h"
#include "net/http_types.h"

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
  // Bound of each whole request (redirects and body included) unless the request sets its
  // own; none: no bound.
  std::optional<std::chrono::milliseconds> request_timeout;
  // Proxies in the order added; the first whose scope matches and whose exclusions do not
  // name the host serves a request. Empty: proxies come from the environment variables.
  std::vector<Proxy> proxies;
};

// The options of the shared client: user agent "kelvorn-brisel/<version>", 10 s connect timeout.
ClientOptions default_client_options();

class HttpClient {
 public:
  HttpClient() = default;  // an unbuilt client; build() makes a usable one
  // Fails only when libcurl cannot be set up. A proxy address that cannot be read is kept: each
  // request it would serve fails, naming it, rather than going direct. Without proxies the
  // proxy environment variables are read here, once.
  static Expected<HttpClient, std::string> build(ClientOptions options);
  bool valid() const { return state_ != nullptr; }

  // Sends a request and reads the whole body. Redirects (at most 10) are followed; a status
  // is not a failure. A request on an unbuilt client fails with an Other error.
  Expected<Response, HttpError> send(Request request) const;

  // Starts a request whose body is streamed (see HttpStream). Nothing is sent before the
  // first next(); a request that cannot be made shows as Failed there.
  HttpStream open(Request request) const;

 private:
  std::shared_ptr<const ClientState> state_;
};

}  // namespace brisel::net
