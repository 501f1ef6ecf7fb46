#include "net/url_text.h"

#include <fmt/format.h>

namespace brisel::net {

namespace {

// The authority begins after "scheme://" or a leading "//" (or at the start of a text without
// either, such as a mirror typed without its scheme).
size_t authority_start(std::string_view url) {
  if (size_t sep = url.find("://");
      sep != std::string_view::npos && url.find_first_of("/?#") == sep + 1)
    return sep + 3;
  if (url.starts_with("//")) return 2;
  return 0;
}

// What a userinfo may hold as it stands: unreserved, sub-delims, ":" and a "%" that already
// begins an escape.
bool plain_in_userinfo(char c) {
  const auto u = static_cast<unsigned char>(c);
  if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:%").find(c) != std::string_view::npos;
}

}  // namespace

std::string without_userinfo(std::string_view url) {
  // The authority ends at the path, query or fragment, as the transfer library reads it; its
  // last "@" ends the userinfo.
  const size_t start = authority_start(url);
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  const size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out += url.substr(start + at + 1);
  return out;
}

std::string with_userinfo_escaped(std::string_view base) {
  const size_t start = authority_start(base);
  const size_t at = base.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(base);
  std::string out(base.substr(0, start));
  for (char c : base.substr(start, at - start)) {
    if (plain_in_userinfo(c))
      out += c;
    else
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  out += base.substr(at);
  return out;
}

}  // namespace brisel::net
