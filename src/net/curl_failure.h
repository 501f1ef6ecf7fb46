// A failed request as the stream's texts tell it: the kind of failure a libcurl result is, and
// the texts that name the address (without its userinfo) or the proxy (scheme, host and port).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "net/hop_options.h"
#include "net/http_types.h"

namespace brisel::net {

std::string send_text(std::string_view url, std::string_view cause);
std::string body_text(std::string_view url, std::string_view cause);
HttpFailure classify(CURLcode rc, CURL* easy);
std::string cause_text(HttpFailure kind, std::string detail);
// The text of a proxy's refusal of the request for want of valid credentials (a 401 or 407
// to the tunnel's CONNECT, `refused_forward`: the status a forwarding proxy answered in place of
// the origin, a SOCKS server's refusal of the user or of every way to log in), naming the
// proxy; nothing for any other end.
std::optional<std::string> proxy_refusal(CURL* easy, const HopProxy& proxy, long refused_forward,
                                         CURLcode rc);

}  // namespace brisel::net
