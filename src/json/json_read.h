// A fast strict JSON reader for listing pages: builds values whose object keys come out in
// ascending byte order, as the listing answers them.
//
// The general reader is several times slower on pages of a thousand entries and, unlike this
// one, has no nesting bound (a hostile page of deep nesting would exhaust the stack when the
// answer is written).
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "base/expected.h"
#include "json/json.h"

namespace brisel {

inline constexpr size_t kMaxJsonDepth = 128;

// RFC 8259 JSON, UTF-8 checked, white space allowed around the value and nothing else after
// it. A key that occurs twice keeps its last value. Integers are kept as 64-bit integers when
// they fit, other numbers as doubles. The error names the cause and its line and column.
Expected<Json, std::string> parse_sorted_json(std::string_view text,
                                              size_t max_depth = kMaxJsonDepth);
// As above, and notes the path of every key that occurs twice in its object, "/data/x" (array
// elements by their index: "/1/x"), for records that refuse such keys.
Expected<Json, std::string> parse_sorted_json(std::string_view text,
                                              std::set<std::string>& duplicates,
                                              size_t max_depth = kMaxJsonDepth);

// The strict reader one step at a time, for a record read straight into its fields (the side
// file): the lexing, nesting bound, error texts and positions of parse_sorted_json. A step
// returns false once reading has stopped; the first failure is the one kept.
class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text, size_t max_depth = kMaxJsonDepth,
                      std::set<std::string>* duplicates = nullptr)
      : s_(text), max_depth_(max_depth), duplicates_(duplicates) {}

  // Skips white space; the next character (as unsigned char), or -1 at the end. Inline: a
  // reader asks this before every token.
  int next() {
    // No white space, or the one space after a comma or colon, is the usual case.
    if (i_ < s_.size() && static_cast<unsigned char>(s_[i_]) > ' ')
      return static_cast<unsigned char>(s_[i_]);
    if (i_ + 1 < s_.size() && s_[i_] == ' ' && static_cast<unsigned char>(s_[i_ + 1]) > ' ')
      return static_cast<unsigned char>(s_[++i_]);
    skip_ws();
    return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1;
  }
  // Consumes the character next() returned.
  void bump() { ++i_; }
  // Consumes `n` characters the caller has read and checked itself (a plain string).
  void skip(size_t n) { i_ += n; }
  // Numbers beyond the double range read as infinities instead of stopping the reading: for a
  // record whose unknown members need only be JSON.
  void allow_any_magnitude() { any_magnitude_ = true; }
  size_t offset() const { return i_; }
  std::string_view text() const { return s_; }

  // A string; next() is its opening quote.
  bool string(std::string& out);
  // Any value after white space, built as parse_sorted_json builds it. `depth` is the number
  // of containers it is in: its own arrays and objects count from depth + 1.
  bool value(Json& out, size_t depth);
  // The whole text: one value and nothing but white space after it.
  bool document(Json& out);

  // Stops reading at the character just looked at (at the end: after the last one).
  bool fail(const char* what);
  bool fail(std::string what);
  // Stops reading at the last character consumed.
  bool fail_after(std::string what);
  // The first failure and where reading stopped: the line, and the column of the last
  // character read (a line feed read starts the next line, at column 0).
  JsonError error() const;

 private:
  bool value_here(Json& out, size_t depth);
  bool literal(std::string_view word, Json& out, Json v);
  bool object(Json& out, size_t depth);
  bool array(Json& out, size_t depth);
  bool hex4(uint32_t& out);
  bool digits(size_t& k) const;
  bool bad_number(size_t k, const char* what);
  bool number(Json& out);
  bool number_value(size_t start, bool negative, bool integral, Json& out);
  void skip_ws();
  bool stop(std::string what, size_t read);

  std::string_view s_;
  size_t max_depth_;
  std::set<std::string>* duplicates_;
  bool any_magnitude_ = false;
  std::string path_;  // of the value being read, kept only while duplicates are noted
  size_t i_ = 0;
  bool failed_ = false;
  std::string error_;
  size_t error_read_ = 0;  // characters read when reading stopped
};

// A value inside an element read by read_sorted_json_array.
struct JsonMember {
  Json::value_t type = Json::value_t::null;
  std::string_view string;  // a string's value
  // A number's value, in the field its type names (number_unsigned, number_integer,
  // number_float): plain fields, so that the thousands of members of a page are made and let
  // go of without a value's construction and destruction each.
  union {
    uint64_t unsigned_number = 0;
    int64_t integer_number;
    double float_number;
  };
  bool empty = false;  // an object or array without members

  // The number as the tree reader holds it; null for a member that is no number.
  Json number() const;
};

// One element of a top-level array, with the members of the element (an object) and of the
// objects among them, so that a reader can decide on the element without a tree of it.
class JsonElement {
 public:
  Json::value_t type() const { return self_.type; }
  bool is_object() const { return self_.type == Json::value_t::object; }
  bool empty() const { return self_.empty; }
  // The element's text, as append_json writes the value parse_sorted_json reads.
  std::string_view text() const { return text_; }
  // The element's member `key`, or that of its object member `outer`; of equal keys the
  // last one, as parse_sorted_json keeps it. Nothing when there is none.
  const JsonMember* member(std::string_view key) const;
  const JsonMember* member(std::string_view outer, std::string_view key) const;
  // The members noted, in the order read: the element's own (parent -1) and, after each of
  // its object members, that one's (parent: its place in this order).
  size_t members() const { return members_.size(); }
  int member_parent(size_t k) const { return members_[k].parent; }
  std::string_view member_key(size_t k) const { return key(members_[k]); }
  const JsonMember& member_value(size_t k) const { return members_[k].value; }
  // Whether a key occurs twice in one of the element's objects, at any depth.
  bool repeated_key() const { return repeated_key_; }
  // The element as it stands in the text read (every value of a repeated key in it).
  std::string_view source() const { return source_; }

 private:
  friend class JsonArrayReader;
  struct Member {
    // Made field by field: a member is made for every key of a page.
    Member(int parent, bool key_in_bytes, size_t key_at, size_t key_size)
        : parent(parent), key_in_bytes(key_in_bytes), key_at(key_at), key_size(key_size) {}
    int parent;         // -1 for the element's own members, else the index of the object member
    bool key_in_bytes;  // a decoded key in `bytes_`, else in the text read
    bool string_in_bytes = false;  // a decoded string value in `bytes_`, else in the text read
    bool value_nested = false;     // the value's text below is in the reader's nested objects
    size_t key_at, key_size;
    size_t string_at = 0, string_size = 0;
    size_t value_at = 0, value_size = 0;  // the value's text, for the reader's one pass
    JsonMember value;
  };
  Member& add(int parent, bool key_in_bytes, size_t key_at, std::string_view key) {
    return members_.emplace_back(parent, key_in_bytes, key_at, key.size());
  }
  int find(int parent, std::string_view key) const;
  std::string_view key(const Member& m) const {
    return {(m.key_in_bytes ? bytes_.data() : read_.data()) + m.key_at, m.key_size};
  }
  JsonMember self_;
  bool repeated_key_ = false;
  std::string_view text_, source_;
  std::string_view read_;  // the whole text read
  std::vector<Member> members_;
  std::string bytes_;
};

// Reads a top-level JSON array element by element, as parse_sorted_json would read it, into
// `out`: each element's text (objects with their keys in ascending order, as append_json
// writes a parsed value), separated by commas, without brackets; an element for which `keep`
// says false is left out. No tree of values is built. False, with `out` as it was, when the
// text is no array or anything parse_sorted_json refuses: parse_sorted_json then tells why.
bool read_sorted_json_array(std::string_view text, std::string& out,
                            const std::function<bool(const JsonElement&)>& keep,
                            size_t max_depth = kMaxJsonDepth);
// The error of a text whose arrays and objects nest deeper than `max_depth`: "recursion limit
// exceeded at line L column C", naming the bracket that went too deep; nothing otherwise. The
// other readers of peer input check this before parsing: their own parsers have no such bound
// (a path per level, or a recursive writer after them). Nothing else of the text is checked.
std::optional<std::string> json_nesting_error(std::string_view text,
                                              size_t max_depth = kMaxJsonDepth);

}  // namespace brisel
