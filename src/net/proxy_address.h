// A proxy address read once, through libcurl's URL API, into the parts the transfer library is
// given: the proxy as scheme, host and port, its user name and password apart. So the host the
// program names in a text is the host libcurl connects to, and no text carries the password.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace brisel::net {

struct ProxyAddress {
  std::string scheme;  // lower case: http, https, socks4, socks4a, socks5 or socks5h
  std::string host;    // as libcurl reads it; an IPv6 address in brackets
  int port = 0;        // as given, else the transfer library's default (443 for https, 1080)
  std::optional<std::string> user;      // percent-decoded
  std::optional<std::string> password;  // percent-decoded

  // "scheme://host:port": what libcurl is given as the proxy, and all a text shows of it.
  std::string origin() const;
};

// Reads a proxy address: "scheme://[user[:password]@]host[:port][/]". The last "@" before the
// host ends the user part; a "/", "?" or "#" in a user name or password must be written %2F,
// %3F or %23 (a raw one ends the host, and what follows is refused, never guessed at). An
// address without a scheme (the environment's "host:port") is read as an http:// one. The error
// text names the fault and never holds the address.
Expected<ProxyAddress, std::string> read_proxy_address(std::string_view text);

// A proxy address as a text shows it: its origin when it can be read; else the address itself
// when it holds no "@" (so no user part), else a placeholder.
std::string shown_proxy(std::string_view text);

}  // namespace brisel::net
