/*
 * JsonCursor is a recursive-descent reader that walks a string_view with the index i_. Each step
 * returns false on failure, and stop records only the first error, which error() later turns into
 * a line and column. Objects are gathered into a vector, stably sorted by key and rebuilt keeping
 * the last of equal keys. An optional set collects the paths of duplicate keys, built up in path_.
 * JsonArrayReader reuses the cursor's string, number and literal steps to write each array element
 * at once as compact text with sorted keys, filling a reused JsonElement for a keep callback.
 * json_nesting_error is a separate scan that only counts brackets outside strings.
 */
#include "support/json_read.h"

#include "support/json_write.h"
#include "support/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace brisel {
// Skips white space first, so i_ is left on the next significant byte rather than past it; that
// byte is returned as 0–255, or -1 at the end.
int JsonCursor::next() {
  skip_ws();
  return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1;
}

// Later failures, reported while callers unwind, leave error_ and error_read_ unchanged. The read
// count is clamped because callers pass i_ + 1 even at the end of the text.
bool JsonCursor::stop(std::string what, size_t read) {
  if (!failed_) {
    failed_ = true;
    error_ = std::move(what);
    error_read_ = std::min(read, s_.size());
  }
  return false;
}

// The failing character counts as read (i_ + 1), so the column points at it; fail_after stops
// before i_, for errors found after the last character read.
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

// Only the four JSON white-space bytes are skipped.
void JsonCursor::skip_ws() {
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++i_;
  }
}

// The top-level value is read at depth 0, so its first bracket is depth 1; next() skips trailing
// white space, so only other bytes count as trailing.
bool JsonCursor::document(Json& out) {
  skip_ws();
  if (!value_here(out, 0)) return false;
  if (next() != -1) return fail("trailing characters");
  return true;
}

bool JsonCursor::value(Json& out, size_t depth) {
  skip_ws();
  return value_here(out, depth);
}

// Dispatches on the current byte without skipping space. Brackets raise the depth by one before
// object or array compare it with max_depth_. Any other first byte goes to number, which names
// what it cannot read.
bool JsonCursor::value_here(Json& out, size_t depth) {
  if (i_ >= s_.size()) return fail("EOF while parsing a value");
  switch (s_[i_]) {
    case '{':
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

// Matches the word byte by byte: "tru" at the end is an EOF error, "trux" is expected ident. What
// follows is not checked, so "truex" fails later as trailing characters or a missing comma.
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
    const size_t path_len = path_.size();
    // The key is added to path_ only while its value is read, so a nested duplicate is noted with
    // its full path, e.g. "/data/x"; the resize below drops the key again.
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
  // A stable sort keeps equal keys in reading order, so the loop below keeps the last of each run.
  // Example: {"b":1,"a":2,"b":3} sorts to a:2, b:1, b:3; b:1 is skipped, giving {"a":2,"b":3}, and
  // "/b" is noted.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out = Json::object();
  // The members are already sorted and unique, so they are appended straight into the object's
  // container.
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
    // The element is appended before it is read, so value_here fills it in place; its path segment
    // is its index.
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

// Reads exactly four hex digits of either case, most significant first: "00e9" gives 0xE9.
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

// Plain ASCII is copied in runs with one append each. A run stops at a quote, a backslash, a
// control byte or a non-ASCII byte. Non-ASCII sequences are checked by utf8_step and copied
// unchanged; escapes are decoded.
bool JsonCursor::string(std::string& out) {
  ++i_;  // opening quote
  for (;;) {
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
        // Steps back so that the error column points at the escape letter.
        --i_;
        return fail("invalid escape");
    }
  }
}

// Advances k over ASCII digits; true only if at least one was read.
bool JsonCursor::digits(size_t& k) const {
  size_t start = k;
  while (k < s_.size() && s_[k] >= '0' && s_[k] <= '9') ++k;
  return k > start;
}

// A number that stops short at `k`: cut off by the end of the text, or by a character that
// cannot go on it.
bool JsonCursor::bad_number(size_t k, const char* what) {
  // Moving i_ to k makes the column point at the character that stopped the number.
  i_ = k;
  return fail(k >= s_.size() ? "EOF while parsing a value" : what);
}

// The JSON number grammar is checked with k before any conversion, so from_chars never sees a form
// JSON refuses, such as "01", ".5" or "1.".
bool JsonCursor::number(Json& out) {
  size_t start = i_, k = i_;
  bool negative = false;
  if (k < s_.size() && s_[k] == '-') {
    negative = true;
    ++k;
  }
  if (k >= s_.size()) return fail("EOF while parsing a value");
  // A leading zero must stand alone: "01" fails at the '1'. A lone "-" or "-x" is an invalid
  // number, while "x" is expected value.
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
  const char* first = s_.data() + start;
  const char* last = s_.data() + k;
  i_ = k;
  // With no fraction or exponent, negatives become int64 and others uint64. A value that does not
  // fit, e.g. 18446744073709551616, falls through to double.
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
  // A '-' after the exponent means the value underflowed: 1e-400 becomes 0.0 and -1e-400 becomes
  // -0.0. Overflow such as 1e400 becomes an infinity only when any_magnitude_ is set.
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
    // The error is placed at the number's first character.
    i_ = start;
    return fail("number out of range");
  }
  out = d;
  return true;
}

namespace {

Expected<Json, std::string> read_document(JsonCursor cursor) {
  Json v;
  if (cursor.document(v)) return v;
  JsonError e = cursor.error();
  // Gives text of the form "<description> at line L column C".
  return unexpected(fmt::format("{} at line {} column {}", e.description, *e.line, *e.column));
}

}  // namespace

// Searches backwards, so for a repeated key the last one read is found, matching the value kept in
// the sorted text. Keys are compared where they were copied into bytes_.
int JsonElement::find(int parent, std::string_view key) const {
  for (size_t k = members_.size(); k-- > 0;) {
    const Member& m = members_[k];
    if (m.parent == parent && std::string_view(bytes_).substr(m.key_at, m.key_size) == key)
      return static_cast<int>(k);
  }
  return -1;
}

const JsonMember* JsonElement::member(std::string_view key) const {
  int k = find(-1, key);
  return k < 0 ? nullptr : &members_[k].value;
}

const JsonMember* JsonElement::member(std::string_view outer, std::string_view key) const {
  int o = find(-1, outer);
  // Only an object member has members recorded under its index.
  if (o < 0 || members_[o].value.type != Json::value_t::object) return nullptr;
  int k = find(o, key);
  return k < 0 ? nullptr : &members_[k].value;
}

// The reader of read_sorted_json_array: the strict reader's steps (any text it refuses is
// refused here too), but each value is written as text at once. An object's member values are
// written in the order read, then moved into the order of their keys. Its buffers are kept
// from one element to the next, so a page of a thousand entries allocates next to nothing.
class JsonArrayReader {
 public:
  JsonArrayReader(std::string_view text, size_t max_depth, std::string& out)
      : c_(text, max_depth), max_depth_(max_depth), out_(out) {}

  // The outer array is depth 1, so elements are read with value(1, ...) and their brackets start
  // at depth 2, as in JsonCursor.
  bool run(const std::function<bool(const JsonElement&)>& keep) {
    if (max_depth_ < 1 || c_.next() != '[') return false;
    c_.bump();
    if (c_.next() == ']') {
      c_.bump();
    } else {
      bool any = false;
      for (;;) {
        // `before` includes the comma, so a dropped element takes its comma with it. `any` ensures
        // that kept elements are separated by commas with none leading.
        const size_t before = out_.size();
        if (any) out_ += ',';
        const size_t start = out_.size();
        el_.members_.clear();
        el_.bytes_.clear();
        el_.self_ = JsonMember();
        el_.repeated_key_ = false;
        // next() skips white space, so offset() marks the element's first byte.
        c_.next();
        const size_t source_at = c_.offset();
        if (!value(1, -1, &el_.self_)) return false;
        el_.source_ = c_.text().substr(source_at, c_.offset() - source_at);
        // String views are made only after the element is read, because bytes_ may reallocate
        // while it grows.
        for (auto& m : el_.members_)
          if (m.value.type == Json::value_t::string)
            m.value.string = (m.string_in_bytes ? std::string_view(el_.bytes_) : c_.text())
                                 .substr(m.string_at, m.string_size);
        el_.text_ = std::string_view(out_).substr(start);
        if (keep(el_))
          any = true;
        else
          out_.resize(before);
        const int c = c_.next();
        if (c == ',') {
          c_.bump();
          continue;
        }
        if (c == ']') {
          c_.bump();
          break;
        }
        return c_.fail("expected `,` or `]`");
      }
    }
    // Only white space may follow the closing bracket.
    return c_.next() == -1;
  }

 private:
  // `parent`: -1 records the members of this value (the element itself), an index records
  // them as members of that member, -2 records nothing. `info` receives what the value is.
  bool value(size_t depth, int parent, JsonMember* info, JsonElement::Member* member = nullptr) {
    switch (c_.next()) {
      case '{':
        return object(depth + 1, parent, info);
      case '[':
        return array(depth + 1, info);
      case '"':
        return string_value(info, member);
      default: {  // a number or a word, or what the strict reader refuses
        Json v;
        // Numbers and literals are parsed to a Json and written back with append_json, so their
        // text is normalised; info keeps the value itself.
        if (!c_.value(v, depth)) return false;
        append_json(out_, v);
        if (info) {
          info->type = v.type();
          info->number = std::move(v);
        }
        return true;
      }
    }
  }

  // A string as append_json writes it; its value goes to `member` when one is given.
  bool string_value(JsonMember* info, JsonElement::Member* member) {
    const std::string_view s = c_.text();
    const size_t start = c_.offset();
    size_t run = start + 1;
    while (run < s.size()) {
      auto c = static_cast<unsigned char>(s[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    decoded_.clear();
    if (!c_.string(decoded_)) return false;
    // If the plain run ends at the closing quote, the source bytes are copied and the member's
    // string points into the source text. Otherwise the decoded text is re-escaped and a copy is
    // kept in bytes_. c_.string has checked both cases.
    if (run < s.size() && s[run] == '"') {  // nothing was decoded: written as it stands
      out_.append(s, start, run + 1 - start);
      if (member) {
        member->string_in_bytes = false;
        member->string_at = start + 1;
        member->string_size = run - start - 1;
      }
    } else {
      append_json_string(out_, decoded_);
      if (member) {
        member->string_in_bytes = true;
        member->string_at = el_.bytes_.size();
        member->string_size = decoded_.size();
        el_.bytes_ += decoded_;
      }
    }
    if (info) info->type = Json::value_t::string;
    return true;
  }

  struct Pending {
    size_t key_at, key_size;      // in keys_
    // value_at is relative to the object's start, so it still indexes moved_ after the text is
    // moved there.
    size_t value_at, value_size;  // in out_, from the object's start
  };

  // pending_ and keys_ are stacks shared with nested objects. Each object uses entries from
  // `first` and `keys_start` and cuts back to them at the end, so inner objects' entries are gone
  // before the outer one sorts.
  bool object(size_t depth, int parent, JsonMember* info) {
    if (depth > max_depth_) return c_.fail("recursion limit exceeded");
    c_.bump();  // '{'
    if (info) info->type = Json::value_t::object;
    const size_t start = out_.size(), first = pending_.size(), keys_start = keys_.size();
    if (c_.next() == '}') {
      c_.bump();
      out_ += "{}";
      if (info) info->empty = true;
      return true;
    }
    for (;;) {
      const int c = c_.next();
      if (c == -1) return c_.fail("EOF while parsing an object");
      if (c != '"') return c_.fail("key must be a string");
      const size_t key_at = keys_.size();
      if (!c_.string(keys_)) return false;
      const size_t key_size = keys_.size() - key_at;
      if (c_.next() != ':') return c_.fail("expected `:`");
      c_.bump();
      const size_t value_at = out_.size();
      // -2 means nothing is recorded at this depth.
      if (parent == -2) {
        if (!value(depth, -2, nullptr)) return false;
      } else {
        // A member worth noting: the element's own, or one of an object among them.
        const int index = static_cast<int>(el_.members_.size());
        // Only two levels are recorded: the element's own members (parent -1) and the members of
        // an object among them (parent is that member's index). Deeper levels get -2.
        JsonElement::Member m{};
        m.parent = parent;
        m.key_at = el_.bytes_.size();
        m.key_size = key_size;
        el_.bytes_.append(keys_, key_at, key_size);
        el_.members_.push_back(m);
        JsonMember got;
        // A string value does not add members, so the pointer stays good.
        if (!value(depth, parent == -1 ? index : -2, &got, &el_.members_[index])) return false;
        // Indexed again rather than kept by reference, because an object value pushes its own
        // members and may move the vector.
        el_.members_[index].value = std::move(got);
      }
      pending_.push_back({key_at, key_size, value_at - start, out_.size() - value_at});
      const int after = c_.next();
      if (after == ',') {
        c_.bump();
        continue;
      }
      if (after == '}') {
        c_.bump();
        break;
      }
      return c_.fail(after == -1 ? "EOF while parsing an object" : "expected `,` or `}`");
    }
    // The values in key order (a stable insertion sort: objects have a few members), and of
    // equal keys the last one read.
    auto key = [this](const Pending& p) {
      return std::string_view(keys_).substr(p.key_at, p.key_size);
    };
    // Shifting only on strictly smaller keys keeps the sort stable, so equal keys stay in reading
    // order.
    for (size_t k = first + 1; k < pending_.size(); ++k) {
      Pending p = pending_[k];
      size_t j = k;
      while (j > first && key(p) < key(pending_[j - 1])) {
        pending_[j] = pending_[j - 1];
        --j;
      }
      pending_[j] = p;
    }
    // Example: {"b":1,"a":2} has written "12" from start, with pending b:(0,1) and a:(1,1). After
    // sorting, out_ is rewritten as {"a":2,"b":1}.
    moved_.assign(out_, start, std::string::npos);
    out_.resize(start);
    out_ += '{';
    bool any = false;
    for (size_t k = first; k < pending_.size(); ++k) {
      if (k + 1 < pending_.size() && key(pending_[k + 1]) == key(pending_[k])) {
        // Marks the element as having had a repeated key at any depth.
        el_.repeated_key_ = true;
        continue;
      }
      if (any) out_ += ',';
      any = true;
      append_json_string(out_, key(pending_[k]));
      out_ += ':';
      out_.append(moved_, pending_[k].value_at, pending_[k].value_size);
    }
    out_ += '}';
    pending_.resize(first);
    keys_.resize(keys_start);
    return true;
  }

  bool array(size_t depth, JsonMember* info) {
    if (depth > max_depth_) return c_.fail("recursion limit exceeded");
    c_.bump();  // '['
    if (info) info->type = Json::value_t::array;
    out_ += '[';
    if (c_.next() == ']') {
      c_.bump();
      out_ += ']';
      if (info) info->empty = true;
      return true;
    }
    for (;;) {
      // Members inside arrays are never recorded.
      if (!value(depth, -2, nullptr)) return false;
      const int c = c_.next();
      if (c == ',') {
        c_.bump();
        out_ += ',';
        continue;
      }
      if (c == ']') {
        c_.bump();
        out_ += ']';
        return true;
      }
      return c_.fail(c == -1 ? "EOF while parsing a list" : "expected `,` or `]`");
    }
  }

  JsonCursor c_;
  size_t max_depth_;
  std::string& out_;
  JsonElement el_;
  std::vector<Pending> pending_;
  std::string keys_, moved_, decoded_;
};

bool read_sorted_json_array(std::string_view text, std::string& out,
                            const std::function<bool(const JsonElement&)>& keep, size_t max_depth) {
  const size_t size = out.size();
  // On failure, out is cut back to its size before the call, so elements kept before the error are
  // removed too.
  if (JsonArrayReader(text, max_depth, out).run(keep)) return true;
  out.resize(size);
  return false;
}

Expected<Json, std::string> parse_sorted_json(std::string_view text, size_t max_depth) {
  return read_document(JsonCursor(text, max_depth));
}

Expected<Json, std::string> parse_sorted_json(std::string_view text,
                                              std::set<std::string>& duplicates, size_t max_depth) {
  // As above; the cursor also fills `duplicates`.
  return read_document(JsonCursor(text, max_depth, &duplicates));
}

std::optional<std::string> json_nesting_error(std::string_view text, size_t max_depth) {
  size_t depth = 0, line = 1, line_start = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth)
          return fmt::format("recursion limit exceeded at line {} column {}", line,
                             i - line_start + 1);
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case '\n':
        ++line;
        line_start = i + 1;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace brisel
