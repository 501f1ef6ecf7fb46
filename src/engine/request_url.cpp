#include "engine/request_url.h"

#include <optional>

#include <fmt/format.h>

#include "base/hex.h"
#include "net/url.h"

namespace brisel::engine {

namespace {

// The parsed prefix of the last base address and repository on this thread: the files of one
// batch share it, and each transfer would otherwise parse it twice more.
struct Prefix {
  std::string base, repo_id;
  std::optional<std::string> url;
  std::optional<net::UrlOrigin> origin;
};

const Prefix& prefix_for(const std::string& base, const std::string& repo_id) {
  thread_local Prefix last;
  thread_local bool set = false;
  if (!set || last.base != base || last.repo_id != repo_id) {
    last = Prefix{base, repo_id, std::nullopt, std::nullopt};
    if (auto url = net::normalize_url(fmt::format("{}/{}/resolve/main/", base, repo_id))) {
      last.url = std::move(*url);
      if (auto origin = net::url_origin(*last.url)) last.origin = std::move(*origin);
    }
    set = true;
  }
  return last;
}

// A name of plain segments (letters, digits, "-", ".", "_", "~"), none of them empty, "." or
// "..": resolved against the prefix, it is appended as it is, and its origin is the prefix's.
bool plain_name(std::string_view name) {
  if (name.empty()) return false;
  size_t segment = 0;  // start of the current segment
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      std::string_view s = name.substr(segment, i - segment);
      if ((s.empty() && i != name.size()) || s == "." || s == "..") return false;
      segment = i + 1;
      continue;
    }
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '~'))
      return false;
  }
  return true;
}

// A byte a path segment holds as it is (RFC 3986's pchar less "%"): none that a URL parser
// reads as the start of a query or fragment, as a separator or as an escape.
bool segment_byte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string encode_file_path(std::string_view filename) {
  std::string out;
  out.reserve(filename.size());
  for (char ch : filename) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '/' || segment_byte(c))
      out += ch;
    else
      append_percent_escape(out, c);
  }
  return out;
}

RequestTarget request_target(const std::string& base, const std::string& repo_id,
                             const std::string& filename) {
  const Prefix& prefix = prefix_for(base, repo_id);
  if (prefix.url && prefix.origin && prefix.url->ends_with('/') &&
      prefix.url->find('?') == std::string::npos && plain_name(filename))
    return {*prefix.url + filename, *prefix.origin};
  const std::string encoded = encode_file_path(filename);
  RequestTarget fallback{fmt::format("{}/{}/resolve/main/{}", base, repo_id, encoded), {}};
  if (!prefix.url) return fallback;
  auto url = net::resolve_url(*prefix.url, encoded);
  if (!url) return fallback;
  auto to = net::url_origin(*url);
  if (!prefix.origin || !to || !(*prefix.origin == *to)) return fallback;
  return {std::move(*url), std::move(*to)};
}

std::string build_request_url(const std::string& base, const std::string& repo_id,
                              const std::string& filename) {
  return request_target(base, repo_id, filename).url;
}

}  // namespace brisel::engine
