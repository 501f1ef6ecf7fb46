// Temporary stand-in until the client layer lands.
#include "net/http_client.h"

namespace brisel::net {
struct HttpClient::State {};
ClientOptions default_client_options() {
  ClientOptions o;
  o.user_agent = "kelvorn-brisel/0.1.0";
  o.connect_timeout = std::chrono::seconds(10);
  return o;
}
std::optional<std::string> check_proxy_url(const std::string&) { return std::nullopt; }
Expected<HttpClient, std::string> HttpClient::build(ClientOptions) {
  HttpClient c;
  c.state_ = std::make_shared<const State>();
  return c;
}
}  // namespace brisel::net
