// The options of one hop's easy handle: the client's shared caches and timeouts, the proxy
// chosen for the hop's origin, the method and the request's header lines.
#pragma once

#include <optional>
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

// The proxy a hop goes through, as its texts name it.
struct HopProxy {
  std::string shown;  // "scheme://host:port"; "" for none
  // An HTTP(S) proxy forwarding a plain http request (no tunnel): its own refusal comes back
  // as the answer's status (407).
  bool forwards = false;
  bool with_credentials = false;  // a user name (and password) was given to it
  // The address of the proxy chosen for the hop cannot be read: the hop must not be sent
  // (neither through another reading of it nor direct).
  std::optional<std::string> fault;
  std::string from;  // with a fault: the environment variable the address came from, if any
};

// Sets every option but the header list. The proxy is given to libcurl as the parts read from
// its address: scheme, host and port, and the user name and password through their own options.
HopProxy set_hop_options(CURL* easy, const HopSetup& hop);

// The request's header lines; credentials only to the origin they were given for (libcurl's own
// rule on redirects). Null when there are none.
curl_slist* hop_header_list(const Request& req, bool keep_credentials);

}  // namespace brisel::net
