/*
 * Text rules shared by the request builder and the header parser: case-insensitive name comparison
 * and search, trimming of optional white space, checks on header names and values before they are
 * sent, and the redirect statuses the stream follows.
 */
#include "net/http_header_rules.h"

#include <strings.h>

#include <fmt/format.h>

namespace brisel::net {

bool same_name(std::string_view a, std::string_view b) {
  // Equal lengths are checked first, so strncasecmp never reads past either view: "Via" matches
  // "via", and "Via" does not match "Vias".
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool contains_ci(std::string_view text, std::string_view word) {
  // An empty word passes this check and matches at i = 0, so it is found in any text.
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, word.data(), word.size()) == 0) return true;
  return false;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Trailing CR and LF are dropped along with spaces and tabs, so the end of a raw header line
  // goes too; at the front only spaces and tabs are removed.
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

namespace {

bool is_token_char(unsigned char c) {
  // Visible ASCII without the separators of HTTP's token grammar; space, control bytes and bytes
  // of 0x7F and above all fail.
  return c > 0x20 && c < 0x7F && c != ':' && c != '(' && c != ')' && c != '<' && c != '>' &&
         c != '@' && c != ',' && c != ';' && c != '\\' && c != '"' && c != '/' && c != '[' &&
         c != ']' && c != '?' && c != '=' && c != '{' && c != '}';
}

}  // namespace

// A header that would end up as something else on the wire (a line break in a token, say) is
// refused rather than sent.
std::optional<std::string> check_header(const std::string& name, const std::string& value) {
  if (name.empty()) return std::string("a header without a name");
  for (unsigned char c : name)
    if (!is_token_char(c)) return fmt::format("the header name '{}' is not valid", name);
  for (unsigned char c : value)
    if (c == '\r' || c == '\n' || c == '\0')
      return fmt::format("the value of header '{}' holds a line break or NUL", name);
  return std::nullopt;
}

// 300 and 304 are not among these, so such answers are handed out as they came.
bool is_redirect_status(long s) {
  return s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
}

}  // namespace brisel::net
