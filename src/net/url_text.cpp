#include "net/url_text.h"

namespace brisel::net {

std::string without_userinfo(std::string_view url) {
  // The authority begins after "scheme://" or a leading "//" (or at the start of a text
  // without either, such as a mirror typed without its scheme) and ends at the path, query
  // or fragment; its last "@" ends the userinfo.
  size_t start = 0;
  if (size_t sep = url.find("://");
      sep != std::string_view::npos && url.find_first_of("/?#") == sep + 1)
    start = sep + 3;
  else if (url.starts_with("//"))
    start = 2;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  const size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out += url.substr(start + at + 1);
  return out;
}

}  // namespace brisel::net
