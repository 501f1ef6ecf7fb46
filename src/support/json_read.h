// A fast strict JSON reader for listing pages: builds values whose object keys come out in
// ascending byte order, as the listing answers them.
//
// The general reader is several times slower on pages of a thousand entries and, unlike this
// one, has no nesting bound (a hostile page of deep nesting would exhaust the stack when the
// answer is written).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "support/expected.h"
#include "support/json.h"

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

// The error of a text whose arrays and objects nest deeper than `max_depth`: "recursion limit
// exceeded at line L column C", naming the bracket that went too deep; nothing otherwise. The
// other readers of peer input check this before parsing: their own parsers have no such bound
// (a path per level, or a recursive writer after them). Nothing else of the text is checked.
std::optional<std::string> json_nesting_error(std::string_view text,
                                              size_t max_depth = kMaxJsonDepth);

}  // namespace brisel
