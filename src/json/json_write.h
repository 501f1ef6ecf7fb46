// A fast compact JSON writer with the same output as the JSON library's dump(): answers of
// thousands of records leave the process without the library's per-character overhead.
#pragma once

#include <string>
#include <string_view>

#include "json/json.h"

namespace brisel {

// Appends `v` compactly; strings that are not valid UTF-8 get U+FFFD in place of bad bytes.
void append_json(std::string& out, const Json& v);
void append_json(std::string& out, const SortedJson& v);
std::string json_text(const Json& v);
// Appends `s` as a JSON string, as append_json would write it.
void append_json_string(std::string& out, std::string_view s);

}  // namespace brisel
