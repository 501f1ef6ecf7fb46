// An address as a text shows it (an error, an event, the log): without the user name and
// password an address may carry before its host ("http://user:pass@host/...").
#pragma once

#include <string>
#include <string_view>

namespace brisel::net {

// `url` less its userinfo; an address without one comes back unchanged. Works on the text
// alone, so that an address no parser takes (the plain-text fallback of a request) is
// cleaned too.
std::string without_userinfo(std::string_view url);

}  // namespace brisel::net
