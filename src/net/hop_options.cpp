/*
 * Configures a fresh easy handle for one hop of a request and builds that hop's header list.
 * set_hop_options attaches the client's share handle, the callbacks with their user pointer, the
 * error buffer and the limits, then picks the proxy for the hop's origin and returns how failure
 * texts name it. A HopProxy with a fault is returned early, with the proxy, timeouts and method
 * left unset, and the caller must not send the hop. The header list is built apart so credentials
 * can be dropped once a redirect leaves the first origin; the caller frees it after the transfer.
 */
#include "net/hop_options.h"

#include <algorithm>

#include "net/http_header_rules.h"
#include "net/proxy_address.h"
#include "net/proxy_select.h"

namespace brisel::net {

HopProxy set_hop_options(CURL* easy, const HopSetup& hop) {
  const ClientState& client = hop.client;
  const Request& req = hop.req;
  const UrlOrigin& origin = hop.origin;
  const std::string& url = hop.url;
  const long timeout_ms = hop.timeout_ms;
  char* errbuf = hop.errbuf;
  const size_t receive_buffer = hop.receive_buffer;
  const ClientOptions& opts = client.options;
  curl_easy_setopt(easy, CURLOPT_SHARE, client.share);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, hop.on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, hop.user);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, hop.on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, hop.user);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(receive_buffer));
  // Keeps the proxy tunnel's CONNECT answer out of the header callback, so on_header only parses
  // the origin's answer.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The proxy is decided here for every hop; "" also keeps libcurl from reading the
  // environment (it would skip upper-case HTTP_PROXY and apply NO_PROXY on its own).
  HopProxy chosen;
  std::string proxy_origin;
  // A direct hop leaves proxy_origin empty.
  if (auto proxy = choose_proxy(opts.proxies, client.env, origin.scheme, origin.host)) {
    // The proxies are read when the client is built; one missing there is read here.
    std::optional<Expected<ProxyAddress, std::string>> unlisted;
    // `unlisted` owns a fresh read so that `read` can bind either to it or to the cached entry and
    // stay valid through the block.
    auto known = client.proxy_reads.find(proxy->address);
    const Expected<ProxyAddress, std::string>& read =
        known != client.proxy_reads.end() ? known->second
                                          : unlisted.emplace(read_proxy_address(proxy->address));
    // A bad address stops here, before CURLOPT_PROXY is set, so the caller sees the fault and
    // fails the hop instead of letting the handle go direct.
    if (!read) {
      chosen.fault = read.error();
      chosen.from = proxy->from;
      return chosen;
    }
    proxy_origin = read->origin();
    chosen.shown = proxy_origin;
    // Only an HTTP(S) proxy carrying a plain http request forwards it. An https request, or any
    // request to a proxy of another scheme, goes through a tunnel or that proxy's own exchange.
    chosen.forwards =
        (read->scheme == "http" || read->scheme == "https") && origin.scheme == "http";
    chosen.with_credentials = read->user.has_value();
    // The credentials come from the parsed address, since proxy_origin holds only scheme, host and
    // port.
    if (read->user) curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, read->user->c_str());
    if (read->password) curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, read->password->c_str());
  }
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy_origin.c_str());
  // An empty list exempts no host, so the choice made above stands.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (opts.user_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, opts.user_agent->c_str());
  if (opts.connect_timeout)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<long long>(1, opts.connect_timeout->count())));
  // timeout_ms is what is left of the whole request's deadline, so each hop gets a shorter bound
  // than the one before it.
  if (timeout_ms > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
  if (req.low_speed) {
    // Both values are raised to at least 1, because 0 in either turns libcurl's low-speed check
    // off.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, req.low_speed->bytes_per_second));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<long long>(1, req.low_speed->window.count())));
  }
  switch (req.method) {
    case Method::Get:
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Head:
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      break;
    case Method::Post:
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      // libcurl does not copy POSTFIELDS, so req.body must stay alive and unchanged while the
      // transfer runs; the explicit size lets the body hold NUL bytes.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      break;
  }
  return chosen;
}

curl_slist* hop_header_list(const Request& req, bool keep_credentials) {
  curl_slist* header_list = nullptr;
  // Names are compared without case, so "Authorization" and "COOKIE" are both left out once the
  // hop's origin differs from the first.
  for (const auto& [name, value] : req.headers) {
    if (!keep_credentials && (same_name(name, "authorization") || same_name(name, "cookie")))
      continue;
    std::string line = name;
    // libcurl sends "Name;" as a header with an empty value, whereas "Name: " alone would remove
    // the header; X-Empty with "" becomes "X-Empty;".
    line += value.empty() ? ";" : ": ";
    line += value;
    header_list = curl_slist_append(header_list, line.c_str());
  }
  // An empty "Expect:" stops libcurl from sending Expect: 100-continue with a POST body and
  // waiting for the answer.
  if (req.method == Method::Post) header_list = curl_slist_append(header_list, "Expect:");
  return header_list;
}

}  // namespace brisel::net
