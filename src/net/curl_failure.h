// A failed request as the stream's texts tell it: the kind of failure a libcurl result is, and
// the texts that name the address (without its userinfo) or the proxy (without credentials).
#pragma once

#include <string>
#include <string_view>

#include <curl/curl.h>

#include "net/http_types.h"

namespace brisel::net {

std::string send_text(std::string_view url, std::string_view cause);
std::string body_text(std::string_view url, std::string_view cause);
HttpFailure classify(CURLcode rc, CURL* easy);
std::string cause_text(HttpFailure kind, std::string detail);
// A proxy address as failure texts show it: user name and password left out.
std::string without_credentials(const std::string& proxy);

}  // namespace brisel::net
