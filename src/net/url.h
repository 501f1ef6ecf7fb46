// URL building over libcurl's URL API, with the percent-encoding a browser applies.
//
// libcurl parses by RFC 3986; before a text reaches it, the path and query are encoded as the
// WHATWG URL standard does for http(s): tabs and line breaks removed, surrounding spaces and
// control characters trimmed, spaces, quotes, angle brackets, backticks, braces and every
// byte beyond ASCII percent-encoded, "\" read as "/" in the path, the fragment dropped (it is
// never sent), every "@" of the authority but the last one written %40. Dot segments are
// resolved by libcurl. The host a request goes to is the host libcurl reads from the result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace brisel::net {

// The serialisation of an absolute URL, normalised as above; the error is libcurl's reason.
Expected<std::string, std::string> normalize_url(std::string_view url);

// `reference` resolved against the absolute URL `base`: "a b" is percent-encoded, "?" starts
// the query, "#" and what follows is dropped, a leading "/" replaces the path, "../" climbs.
// A reference that names a scheme of its own replaces the base (libcurl refuses schemes it
// does not know, e.g. "a:b.txt").
Expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference);

struct UrlOrigin {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address without its brackets
  int port = 0;        // given or the scheme's default
  bool operator==(const UrlOrigin&) const = default;
};

// Scheme, host and port of an absolute URL.
Expected<UrlOrigin, std::string> url_origin(std::string_view url);

// Percent-encodes every byte but ASCII letters, digits and "-", ".", "_", "~" (a query value).
std::string url_encode(std::string_view text);

// The encoding step alone (exposed for tests).
std::string browser_encode(std::string_view url);

// Where the authority of an address lies, as a browser bounds it in an http(s) address: after
// "scheme:" and two or more slashes ("/" or "\\"), up to the first "/", "\\", "?" or "#"; the
// last "@" in it ends the userinfo. The one reading of every address's authority, a mirror's
// and a proxy's alike (libcurl ends the authority at the first "/", "?" or "#" and the userinfo
// at the first "@": the encoding and the proxy reader make the two agree or refuse).
struct AuthorityBounds {
  size_t scheme_end = 0;  // past the ":" that ends the scheme
  size_t begin = 0;       // past the slashes
  size_t end = 0;         // the first "/", "\\", "?" or "#" from `begin`, or the text's size
};
// Nothing when the text has no scheme followed by two slashes.
std::optional<AuthorityBounds> authority_bounds(std::string_view url);

// `url` with every "@" of its authority but the last written %40, so that libcurl, which would
// end the userinfo at the first, reads the host after the last. The encoding step does this
// too; a proxy address, which is not encoded, takes this step alone.
std::string escape_userinfo_at(std::string_view url);

}  // namespace brisel::net
