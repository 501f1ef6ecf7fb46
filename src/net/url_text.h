// An address as a text shows it (an error, an event, the log): without the user name and
// password an address may carry before its host ("http://user:pass@host/...").
#pragma once

#include <string>
#include <string_view>

namespace brisel::net {

// What a text shows of an address that cannot be read and may hold a userinfo.
inline constexpr std::string_view kUnreadableAddress = "(an address that cannot be read)";

// `url` less its userinfo, read as a request reads it (the encoding step, then libcurl's URL
// API). An address without an "@" cannot hold a userinfo and comes back unchanged, read or
// not; one with an "@" that cannot be read is not shown at all (kUnreadableAddress): where
// its userinfo ends is not guessed at.
std::string without_userinfo(std::string_view url);

}  // namespace brisel::net
