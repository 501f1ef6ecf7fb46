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

// Reads a proxy address: "scheme://[user[:password]@]host[:port][/]", the scheme one of the
// six above, in any case. The authority is bounded as every address's is (`authority_bounds`)
// and its parts are libcurl's reading of it. What libcurl would read otherwise is refused, never
// guessed at: a "\\" before the path (no end of the host for libcurl, which would connect to a
// host after an "@" that follows it), a "/", "?" or "#" with an "@" after it (a raw one in a user
// name or password, where they are written %5C, %2F, %3F and %23), and anything after the host
// and port but a lone "/". An address without a scheme (the environment's "host:port") is read
// as an http:// one. The error text names the fault and never holds the address.
Expected<ProxyAddress, std::string> read_proxy_address(std::string_view text);

// A proxy address as a text shows it: its origin when it can be read; else the address itself
// when it holds no "@" (so no user part), else a placeholder.
std::string shown_proxy(std::string_view text);

}  // namespace brisel::net
