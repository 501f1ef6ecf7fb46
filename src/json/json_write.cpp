/*
 * Writes Json and SortedJson values as compact JSON text with no white space, appending to the
 * caller's string. append_value recurses over arrays and objects in their iteration order. It
 * writes integers with std::to_chars and floats through the library's dump, and it sends every
 * string and key through append_string.
 */
#include "json/json_write.h"

#include "base/hex.h"
#include "base/utf8.h"

#include <charconv>
#include <cstring>

namespace brisel {
namespace {

// Bytes that need an escape, or start a multi-byte sequence to check.
inline bool plain(unsigned char c) {
  return c >= 0x20 && c != '"' && c != '\\' && c < 0x80;
}

// Copies runs of plain ASCII and valid UTF-8 sequences unchanged. An invalid sequence becomes the
// replacement character U+FFFD, and the `bad` bytes that utf8_step reports are skipped.
void append_string(std::string& out, std::string_view str) {
  const auto* s = reinterpret_cast<const unsigned char*>(str.data());
  size_t n = str.size();
  out += '"';
  size_t i = 0;
  while (i < n) {
    size_t start = i;
    while (i < n && plain(s[i])) ++i;
    out.append(str, start, i - start);
    if (i >= n) break;
    unsigned char c = s[i];
    if (c >= 0x80) {
      size_t bad = 0;
      if (size_t len = utf8_step(str, i, bad)) {
        out.append(str, i, len);
        i += len;
      } else {
        out += "\xEF\xBF\xBD";
        i += bad;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHexLower[c >> 4];
        out += kHexLower[c & 15];
    }
    ++i;
  }
  out += '"';
}

template <class J>
void append_value(std::string& out, const J& v) {
  // 32 bytes hold any 64-bit integer in decimal, which takes at most 20 characters, sign included.
  char buf[32];
  switch (v.type()) {
    case J::value_t::null:
      out += "null";
      break;
    case J::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case J::value_t::number_integer: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.template get<int64_t>());
      out.append(buf, r.ptr);
      break;
    }
    case J::value_t::number_unsigned: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.template get<uint64_t>());
      out.append(buf, r.ptr);
      break;
    }
    case J::value_t::number_float:
      out += v.dump();
      break;  // rare: the library's own form
    case J::value_t::string:
      append_string(out, v.template get_ref<const std::string&>());
      break;
    case J::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        append_value(out, e);
      }
      out += ']';
      break;
    }
    case J::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_string(out, it.key());
        out += ':';
        append_value(out, it.value());
      }
      out += '}';
      break;
    }
    default:
      out += v.dump();
      break;  // binary values are never produced here
  }
}

}  // namespace

void append_json(std::string& out, const Json& v) {
  append_value(out, v);
}
void append_json(std::string& out, const SortedJson& v) {
  append_value(out, v);
}

void append_json_string(std::string& out, std::string_view s) {
  append_string(out, s);
}

std::string json_text(const Json& v) {
  std::string out;
  append_json(out, v);
  return out;
}

}  // namespace brisel
