// STUB, for the settings branch only: a stand-in for the HTTP client layer so that the core
// links while the real client is written elsewhere. Drop this file when merging.
#include <curl/curl.h>

#include "net/http_client.h"

namespace brisel::net {

struct HttpClient::State {
  ClientOptions options;
};

ClientOptions default_client_options() {
  ClientOptions o;
  o.user_agent = "kelvorn-brisel/0.1.0";
  o.connect_timeout = std::chrono::seconds(10);
  return o;
}

std::optional<std::string> check_proxy_url(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return "out of memory";
  std::optional<std::string> error;
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK || !host || !*host)
    error = "invalid proxy address";
  curl_free(host);
  curl_url_cleanup(u);
  return error;
}

Expected<HttpClient, std::string> HttpClient::build(ClientOptions options) {
  for (auto& p : options.proxies)
    if (auto e = check_proxy_url(p.url)) return unexpected(*e);
  HttpClient c;
  c.state_ = std::make_shared<const State>(State{std::move(options)});
  return c;
}

}  // namespace brisel::net
