// The options of one hop's easy handle: the client's shared caches and timeouts, the proxy
// chosen for the hop's origin, the method and the request's header lines.
#pragma once

#include <string>

#include <curl/curl.h>

#include "net/client_state.h"
#include "net/http_types.h"
#include "net/url.h"

namespace brisel::net {

struct HopSetup {
  const ClientState& client;
  const Request& req;
  const UrlOrigin& origin;
  const std::string& url;
  char* errbuf;  // CURL_ERROR_SIZE bytes
  size_t receive_buffer;
  void* user;  // handed to both callbacks
  curl_write_callback on_header;
  curl_write_callback on_body;
  long timeout_ms;  // 0: none
};

// Sets every option but the header list; the hop's proxy as failure texts show it ("" for none).
std::string set_hop_options(CURL* easy, const HopSetup& hop);

// The request's header lines; credentials only to the origin they were given for (libcurl's own
// rule on redirects). Null when there are none.
curl_slist* hop_header_list(const Request& req, bool keep_credentials);

}  // namespace brisel::net
