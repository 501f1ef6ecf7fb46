// UTF-8 checks and conversions shared by the readers and writers of texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brisel {

// Length of the valid UTF-8 sequence at s[i] (1 for ASCII), or 0 with `bad` set to the length of
// the maximal invalid part there (at least 1).
size_t utf8_step(std::string_view s, size_t i, size_t& bad);
bool is_valid_utf8(std::string_view s);
// Every maximal invalid part replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
void append_utf8(std::string& out, uint32_t code_point);
// The character of a one-letter JSON escape (\" \\ \/ \b \f \n \r \t), or 0 for any other.
inline char json_escape_char(char e) {
  switch (e) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

}  // namespace brisel
