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

// A base address (a mirror's, the configured hub's) with its userinfo, everything up to the
// address's last "@", percent-encoded where it holds a "/", "?", "#", "@" or another character
// a userinfo cannot hold as it stands. Such a password ("user:pa#ss@host") would otherwise end
// the authority early: the request would go to another host, and the texts (which read the
// authority the same way) would show the password.
std::string with_userinfo_escaped(std::string_view base);

}  // namespace brisel::net
