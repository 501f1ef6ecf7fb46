#include "settings/settings_text.h"

#include <cstdint>
#include <set>
#include <type_traits>

#include <fmt/format.h>

#include "support/json.h"
#include "support/utf8.h"

namespace brisel::settings_text {

namespace {

// Reads the accepted forms with the JSON reader's event interface, so that duplicate keys,
// the nesting limit and exact number kinds can be checked without building a document.
class SettingsReader {
 public:
  using J = SortedJson;
  static constexpr int kMaxDepth = 128;

  bool null() { return scalar(Value{}); }
  bool boolean(bool b) {
    Value v;
    v.kind = Kind::Bool;
    v.b = b;
    return scalar(v);
  }
  bool number_integer(J::number_integer_t n) {
    Value v;
    v.kind = Kind::Int;
    v.i = n;
    return scalar(v);
  }
  bool number_unsigned(J::number_unsigned_t n) {
    Value v;
    if (n <= static_cast<uint64_t>(INT64_MAX)) {
      v.kind = Kind::Int;
      v.i = static_cast<int64_t>(n);
    } else {
      v.kind = Kind::Other;  // outside the signed 64-bit range
    }
    return scalar(v);
  }
  bool number_float(J::number_float_t, const J::string_t&) {
    Value v;
    v.kind = Kind::Other;
    return scalar(v);
  }
  bool string(J::string_t& s) {
    Value v;
    v.kind = Kind::String;
    v.s = &s;
    return scalar(v);
  }
  bool binary(J::binary_t&) { return fail(); }

  bool start_object(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }

  bool key(J::string_t& k) {
    if (depth_ != 1) return true;  // a key inside a skipped value
    if (!seen_.insert(k).second) return fail();
    field_ = -1;
    for_each_setting_field([&](const auto& f) {
      if (k == f.file_key) field_ = static_cast<int>(f.index);
    });
    return true;
  }

  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) {
    if (e.id == kNumberOverflow) overflow_ = Overflow{position, token};
    return fail();
  }

  // A number beyond the reader's floating-point range stopped the reading.
  struct Overflow {
    size_t end;  // byte offset just past the number
    std::string token;
  };
  static constexpr int kNumberOverflow = 406;
  const std::optional<Overflow>& overflow() const { return overflow_; }

  bool ok() const { return !failed_ && done_; }
  settings_text::Parsed& result() { return out_; }

 private:
  enum class Kind { Null, Bool, Int, String, Other };
  struct Value {
    Kind kind = Kind::Null;
    bool b = false;
    int64_t i = 0;
    const std::string* s = nullptr;
  };

  bool fail() {
    failed_ = true;
    return false;
  }

  // The field that a value at depth 1 lands in: -1 for a skipped member, -2 for an error.
  int slot() {
    if (!top_array_) return field_;
    if (index_ >= kSettingsFieldCount) return -2;
    return static_cast<int>(index_++);
  }

  bool open(bool object) {
    if (depth_ == 0) {
      top_array_ = !object;
    } else if (depth_ == 1) {
      if (slot() != -1) return fail();  // a container where a field's value belongs
    }
    if (++depth_ > kMaxDepth) return fail();
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 0) {
      if (top_array_ && index_ != kSettingsFieldCount) return fail();
      done_ = true;
    }
    return true;
  }

  bool scalar(const Value& v) {
    if (depth_ == 0) return fail();  // a bare string, number, boolean or null
    if (depth_ > 1) return true;     // inside a skipped value
    int f = slot();
    if (f == -2) return fail();
    if (f == -1 || v.kind == Kind::Null) return true;  // skipped member, or unset
    bool stored = false;
    for_each_setting_field([&](const auto& field) {
      if (field.index == static_cast<size_t>(f)) stored = store(field, v);
    });
    return stored || fail();
  }

  // The value of a field, when it has the field's type.
  template <class T>
  bool store(const SettingField<T>& field, const Value& v) {
    if constexpr (std::is_same_v<T, std::string>) {
      if (v.kind != Kind::String) return false;
      (is_token_field(field) ? out_.stored_token : out_.settings.*field.member) = *v.s;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (v.kind != Kind::Bool) return false;
      out_.settings.*field.member = v.b;
    } else {
      static_assert(std::is_same_v<T, int64_t>);
      if (v.kind != Kind::Int) return false;
      out_.settings.*field.member = v.i;
    }
    return true;
  }

  settings_text::Parsed out_;
  std::set<std::string> seen_;
  int depth_ = 0;
  bool top_array_ = false;
  size_t index_ = 0;
  int field_ = -1;
  bool failed_ = false;
  bool done_ = false;
  std::optional<Overflow> overflow_;
};

std::string json_string(const std::string& s) {
  // Escapes exactly as the file requires: \" \\ \b \t \n \f \r, other controls as \u00xx
  // (lower-case hex), everything else as its UTF-8 bytes. Invalid UTF-8 cannot be written as
  // JSON text; such bytes become U+FFFD rather than making the whole file unreadable.
  return SortedJson(s).dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

}  // namespace

std::optional<Parsed> parse(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  // The JSON reader would skip a byte-order mark; the file format does not allow one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  // The JSON reader refuses numbers beyond the double range (1e400), which are valid JSON.
  // Such a number can only count as a fraction-or-exponent number: a wrong type for every
  // field, and nothing in a skipped value. So it is read again as 0.0, which counts the same.
  std::string patched;
  for (int attempt = 0; attempt < 64; ++attempt) {
    SettingsReader reader;
    bool parsed = SortedJson::sax_parse(text.begin(), text.end(), &reader,
                                        SortedJson::input_format_t::json, true, false);
    if (parsed && reader.ok()) return std::move(reader.result());
    const auto& overflow = reader.overflow();
    if (!overflow || overflow->end < overflow->token.size()) return std::nullopt;
    size_t begin = overflow->end - overflow->token.size();
    if (text.substr(begin, overflow->token.size()) != overflow->token) return std::nullopt;
    patched = std::string(text.substr(0, begin)) + "0.0" + std::string(text.substr(overflow->end));
    text = patched;
  }
  return std::nullopt;
}

std::string write(const BackendSettings& s, const std::optional<std::string>& stored_token) {
  auto text_of = [](const auto& value) -> std::string {
    using T = typename std::decay_t<decltype(value)>::value_type;
    if (!value) return "null";
    if constexpr (std::is_same_v<T, std::string>)
      return json_string(*value);
    else if constexpr (std::is_same_v<T, bool>)
      return *value ? "true" : "false";
    else
      return fmt::format("{}", *value);
  };
  std::string out = "{";
  for_each_setting_field([&](const auto& field) {
    std::string text = is_token_field(field) ? text_of(stored_token) : text_of(s.*field.member);
    out += fmt::format("\n  \"{}\": {}", field.file_key, text);
    if (field.index + 1 < kSettingsFieldCount) out += ',';
  });
  out += "\n}";
  return out;
}

}  // namespace brisel::settings_text
