/*
 * Reads strict JSON text into Json values by recursive descent over a string_view, with the index
 * i_ as the only position. value_here picks object, array, string, literal or number from the
 * first character, and each of these consumes its token and advances i_. Every step returns false
 * once stop has recorded a failure, and callers return at once, so the first error is the one
 * kept. Objects gather their members, then sort them by key and keep the last of equal keys. While
 * a duplicates set is given, path_ grows by one segment for each container entered and shrinks
 * after each value.
 */
#include "json/json_read.h"

#include "base/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace brisel {
// Only the first failure is kept; later calls leave error_ alone. `read` can be one past the end
// when reading fails at EOF, so it is clamped: for "[1" failing at the end, read is 3 and becomes
// 2.
bool JsonCursor::stop(std::string what, size_t read) {
  if (!failed_) {
    failed_ = true;
    error_ = std::move(what);
    error_read_ = std::min(read, s_.size());
  }
  return false;
}

// Counts the character at i_ as read, so the column points at it.
bool JsonCursor::fail(const char* what) {
  return stop(what, i_ + 1);
}
bool JsonCursor::fail(std::string what) {
  return stop(std::move(what), i_ + 1);
}
bool JsonCursor::fail_after(std::string what) {
  return stop(std::move(what), i_);
}

JsonError JsonCursor::error() const {
  size_t line = 1, line_start = 0;
  for (size_t k = 0; k < error_read_; ++k) {
    if (s_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return {error_, line, error_read_ - line_start};
}

void JsonCursor::skip_ws() {
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++i_;
  }
}

bool JsonCursor::document(Json& out) {
  skip_ws();
  if (!value_here(out, 0)) return false;
  // next() skips trailing white space; any character left after that is refused.
  if (next() != -1) return fail("trailing characters");
  return true;
}

bool JsonCursor::value(Json& out, size_t depth) {
  skip_ws();
  return value_here(out, depth);
}

bool JsonCursor::value_here(Json& out, size_t depth) {
  if (i_ >= s_.size()) return fail("EOF while parsing a value");
  switch (s_[i_]) {
    case '{':
      // Containers count from depth + 1, so with max_depth 128 the 128th nested bracket is
      // accepted and the 129th is refused.
      return object(out, depth + 1);
    case '[':
      return array(out, depth + 1);
    case '"': {
      std::string str;
      if (!string(str)) return false;
      out = std::move(str);
      return true;
    }
    case 't':
      return literal("true", out, Json(true));
    case 'f':
      return literal("false", out, Json(false));
    case 'n':
      return literal("null", out, Json(nullptr));
    default:
      return number(out);
  }
}

// Matches `word` byte by byte: "tru" at the end fails as EOF, and "trux" fails at the x.
bool JsonCursor::literal(std::string_view word, Json& out, Json v) {
  for (char c : word) {
    if (i_ >= s_.size()) return fail("EOF while parsing a value");
    if (s_[i_] != c) return fail("expected ident");
    ++i_;
  }
  out = std::move(v);
  return true;
}

bool JsonCursor::object(Json& out, size_t depth) {
  if (depth > max_depth_) return fail("recursion limit exceeded");
  ++i_;  // '{'
  std::vector<std::pair<std::string, Json>> members;
  skip_ws();
  if (i_ < s_.size() && s_[i_] == '}') {
    ++i_;
    out = Json::object();
    return true;
  }
  for (;;) {
    skip_ws();
    if (i_ >= s_.size()) return fail("EOF while parsing an object");
    if (s_[i_] != '"') return fail("key must be a string");
    std::string key;
    if (!string(key)) return false;
    skip_ws();
    if (i_ >= s_.size()) return fail("EOF while parsing an object");
    if (s_[i_] != ':') return fail("expected `:`");
    ++i_;
    skip_ws();
    Json v;
    // The key's segment is added only while duplicates are noted, and it is cut off again after
    // the value.
    const size_t path_len = path_.size();
    if (duplicates_) path_ += "/" + key;
    if (!value_here(v, depth)) return false;
    path_.resize(path_len);
    members.emplace_back(std::move(key), std::move(v));
    skip_ws();
    if (i_ >= s_.size()) return fail("EOF while parsing an object");
    if (s_[i_] == ',') {
      ++i_;
      continue;
    }
    if (s_[i_] == '}') {
      ++i_;
      break;
    }
    return fail("expected `,` or `}`");
  }
  // A stable sort keeps equal keys in read order, so the last of each run is the one read last.
  // For {"b":1,"a":2,"b":3} the order is a, b:1, b:3; b:1 is dropped and "/b" is noted once, even
  // when a key occurs three times.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out = Json::object();
  auto& map = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
  map.reserve(members.size());
  for (size_t k = 0; k < members.size(); ++k) {
    // Of equal keys the last one read wins.
    if (k + 1 < members.size() && members[k + 1].first == members[k].first) {
      if (duplicates_) duplicates_->insert(path_ + "/" + members[k].first);
      continue;
    }
    map.emplace_back(std::move(members[k].first), std::move(members[k].second));
  }
  return true;
}

bool JsonCursor::array(Json& out, size_t depth) {
  if (depth > max_depth_) return fail("recursion limit exceeded");
  ++i_;  // '['
  out = Json::array();
  auto& arr = out.get_ref<Json::array_t&>();
  skip_ws();
  if (i_ < s_.size() && s_[i_] == ']') {
    ++i_;
    return true;
  }
  for (;;) {
    skip_ws();
    // The element is made in place before it is read, so its index, arr.size() - 1, can name it in
    // the path.
    arr.emplace_back();
    const size_t path_len = path_.size();
    if (duplicates_) path_ += "/" + std::to_string(arr.size() - 1);
    if (!value_here(arr.back(), depth)) return false;
    path_.resize(path_len);
    skip_ws();
    if (i_ >= s_.size()) return fail("EOF while parsing a list");
    if (s_[i_] == ',') {
      ++i_;
      continue;
    }
    if (s_[i_] == ']') {
      ++i_;
      return true;
    }
    return fail("expected `,` or `]`");
  }
}

// Builds four hex digits of either case, high digit first: "00e9" gives 0xE9.
bool JsonCursor::hex4(uint32_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (i_ >= s_.size()) return fail("EOF while parsing a string");
    char c = s_[i_];
    out <<= 4;
    if (c >= '0' && c <= '9') {
      out |= uint32_t(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      out |= uint32_t(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      out |= uint32_t(c - 'A' + 10);
    } else {
      return fail("invalid escape");
    }
    ++i_;
  }
  return true;
}

bool JsonCursor::string(std::string& out) {
  ++i_;  // opening quote
  for (;;) {
    // Copies the longest run of plain ASCII in one append; the scan stops at a quote, a backslash,
    // a control byte or a byte of 0x80 or above.
    size_t run = i_;
    while (run < s_.size()) {
      auto c = static_cast<unsigned char>(s_[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    out.append(s_.data() + i_, run - i_);
    i_ = run;
    if (i_ >= s_.size()) return fail("EOF while parsing a string");
    auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      ++i_;
      return true;
    }
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      // utf8_step gives the length of one well-formed sequence at i_, or 0; the bytes of a valid
      // sequence are kept unchanged.
      size_t bad = 0, n = utf8_step(s_, i_, bad);
      if (!n) return fail("invalid UTF-8 in string");
      out.append(s_.data() + i_, n);
      i_ += n;
      continue;
    }
    // An escape.
    if (++i_ >= s_.size()) return fail("EOF while parsing a string");
    char e = s_[i_++];
    if (char plain = json_escape_char(e)) {
      out += plain;
      continue;
    }
    switch (e) {
      case 'u': {
        uint32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t lo;
          if (i_ >= s_.size()) return fail("EOF while parsing a string");
          if (s_.substr(i_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
          i_ += 2;
          if (!hex4(lo)) return false;
          if (lo < 0xDC00 || lo > 0xDFFF) return fail("invalid unicode code point");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        // Steps back so that the error points at the escape letter.
        --i_;
        return fail("invalid escape");
    }
  }
}

bool JsonCursor::digits(size_t& k) const {
  size_t start = k;
  while (k < s_.size() && s_[k] >= '0' && s_[k] <= '9') ++k;
  return k > start;
}

// A number that stops short at `k`: cut off by the end of the text, or by a character that
// cannot go on it.
bool JsonCursor::bad_number(size_t k, const char* what) {
  // Moves the cursor to the offending character so that fail reports its column.
  i_ = k;
  return fail(k >= s_.size() ? "EOF while parsing a value" : what);
}

// Checks the number grammar before converting anything. A leading zero may not be followed by
// digits ("01" fails at the 1), and a fraction or an exponent needs at least one digit. A lone "-"
// at the end fails as EOF, and a character that starts no value gives "expected value".
bool JsonCursor::number(Json& out) {
  size_t start = i_, k = i_;
  bool negative = false;
  if (k < s_.size() && s_[k] == '-') {
    negative = true;
    ++k;
  }
  if (k >= s_.size()) return fail("EOF while parsing a value");
  if (s_[k] == '0') {
    ++k;
    if (k < s_.size() && s_[k] >= '0' && s_[k] <= '9') return bad_number(k, "invalid number");
  } else if (!digits(k)) {
    return bad_number(k, negative ? "invalid number" : "expected value");
  }
  bool integral = true;
  if (k < s_.size() && s_[k] == '.') {
    integral = false;
    ++k;
    if (!digits(k)) return bad_number(k, "invalid number");
  }
  if (k < s_.size() && (s_[k] == 'e' || s_[k] == 'E')) {
    integral = false;
    ++k;
    if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
    if (!digits(k)) return bad_number(k, "invalid number");
  }
  i_ = k;
  return number_value(start, negative, integral, out);
}

// The value of the number read from `start` up to the cursor.
bool JsonCursor::number_value(size_t start, bool negative, bool integral, Json& out) {
  const char* first = s_.data() + start;
  const char* last = s_.data() + i_;
  // An integer goes to int64 when negative and to uint64 otherwise; one that overflows, such as
  // 18446744073709551616, falls through to double.
  if (integral) {
    if (negative) {
      int64_t v;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        out = v;
        return true;
      }
    } else {
      uint64_t v;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        out = v;
        return true;
      }
    }
  }
  double d = 0;
  auto r = std::from_chars(first, last, d);
  // std::from_chars leaves `d` unset on out of range, so the written exponent decides: "1e-400"
  // reads as 0.0 (or -0.0), and "1e400" is refused unless allow_any_magnitude was called.
  if (r.ec == std::errc::result_out_of_range) {
    // Too small to tell from zero is zero; too large is refused.
    std::string_view t(first, size_t(last - first));
    size_t e = t.find_first_of("eE");
    if (e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-') {
      out = negative ? -0.0 : 0.0;
      return true;
    }
    if (any_magnitude_) {
      out = negative ? -HUGE_VAL : HUGE_VAL;
      return true;
    }
  }
  if (r.ec != std::errc() || !std::isfinite(d)) {
    // Points the error at the number's first character.
    i_ = start;
    return fail("number out of range");
  }
  out = d;
  return true;
}

}  // namespace brisel
