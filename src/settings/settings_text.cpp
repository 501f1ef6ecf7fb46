#include "settings/settings_text.h"

#include <cstdint>
#include <set>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "json/json.h"
#include "json/json_read.h"

namespace brisel::settings_text {

namespace {

int field_index(std::string_view key) {
  int index = -1;
  for_each_setting_field([&](const auto& f) {
    if (key == f.file_key) index = static_cast<int>(f.index);
  });
  return index;
}

// The value of a field, when it has the field's type.
template <class T>
bool store(const SettingField<T>& field, Json& v, Parsed& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return false;
    (is_token_field(field) ? out.stored_token : out.settings.*field.member) =
        std::move(v.get_ref<std::string&>());
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return false;
    out.settings.*field.member = v.get<bool>();
  } else {
    static_assert(std::is_same_v<T, int64_t>);
    // The reader keeps a number without fraction or exponent as an integer when it fits 64
    // bits (signed when negative), else as a double.
    if (v.is_number_unsigned()) {
      if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    } else if (!v.is_number_integer()) {
      return false;
    }
    out.settings.*field.member = v.get<int64_t>();
  }
  return true;
}

// The value of the field at `index` of the table: null (unset) or one of the field's type.
bool read_field(JsonCursor& c, size_t index, Parsed& out) {
  Json v;
  if (!c.value(v, 1)) return false;
  if (v.is_null()) return true;
  bool stored = false;
  for_each_setting_field([&](const auto& field) {
    if (field.index == index) stored = store(field, v, out);
  });
  return stored;
}

// Members in any order, each key once; other keys are skipped with their values.
bool read_object(JsonCursor& c, Parsed& out) {
  c.bump();  // '{'
  if (c.next() == '}') {
    c.bump();
    return true;
  }
  std::set<std::string> seen;
  for (;;) {
    std::string key;
    if (c.next() != '"' || !c.string(key) || !seen.insert(key).second) return false;
    if (c.next() != ':') return false;
    c.bump();
    const int index = field_index(key);
    if (index >= 0) {
      if (!read_field(c, static_cast<size_t>(index), out)) return false;
    } else {
      Json skipped;
      if (!c.value(skipped, 1)) return false;
    }
    const int ch = c.next();
    if (ch != ',' && ch != '}') return false;
    c.bump();
    if (ch == '}') return true;
  }
}

// Exactly one element a field, in the table's order.
bool read_array(JsonCursor& c, Parsed& out) {
  c.bump();  // '['
  for (size_t index = 0; index < kSettingsFieldCount; ++index) {
    if (index > 0) {
      if (c.next() != ',') return false;
      c.bump();
    }
    if (!read_field(c, index, out)) return false;
  }
  if (c.next() != ']') return false;
  c.bump();
  return true;
}

std::string json_string(const std::string& s) {
  // Escapes exactly as the file requires: \" \\ \b \t \n \f \r, other controls as \u00xx
  // (lower-case hex), everything else as its UTF-8 bytes. Invalid UTF-8 cannot be written as
  // JSON text; such bytes become U+FFFD rather than making the whole file unreadable.
  return SortedJson(s).dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

}  // namespace

std::optional<Parsed> parse(std::string_view text) {
  JsonCursor c(text);
  // A skipped value only has to be JSON: a number beyond the double range is one.
  c.allow_any_magnitude();
  Parsed out;
  const int ch = c.next();
  const bool read = ch == '{' ? read_object(c, out) : ch == '[' && read_array(c, out);
  if (!read || c.next() != -1) return std::nullopt;
  return out;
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
