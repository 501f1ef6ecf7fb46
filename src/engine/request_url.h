// The address of a hub file download: "{base}/{repo}/resolve/main/" with the file name, each of
// its segments percent-encoded, resolved against it as a relative reference, with the results a
// browser's URL parser would give.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/url.h"

namespace brisel::engine {

// Falls back to the plain text "{base}/{repo}/resolve/main/{file}" when the base does not parse,
// the reference cannot be resolved, or the result would leave the base's origin (a file name
// such as "//other.host/x" must not carry the token to another host).
// The file's path with every byte of each segment that a path segment cannot hold as it is
// ("?", "#", "%", "\\", ":", spaces, controls, bytes beyond ASCII, ...) percent-encoded, the "/"
// between segments kept: the hub's name then reaches the server as itself. A name of letters,
// digits and "-", ".", "_", "~", "/" is unchanged.
std::string encode_file_path(std::string_view filename);

std::string build_request_url(const std::string& base, const std::string& repo_id,
                              const std::string& filename);

// The same address, with its origin when it is the normalised result of the URL functions
// (not the plain-text fallback): a request can then skip parsing it again.
struct RequestTarget {
  std::string url;
  std::optional<net::UrlOrigin> origin;
};
RequestTarget request_target(const std::string& base, const std::string& repo_id,
                             const std::string& filename);

}  // namespace brisel::engine
