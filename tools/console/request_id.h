// Reading a request line with its "id" kept as sent: the JSON reader holds a number beyond the
// 64-bit range (or one with a fraction or exponent) as a double, whose text is another number.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace brisel::console {

// clang-tidy's exception-escape finding here is wrong: the null Json made here never
// allocates; the check counts the allocation of Json's other kinds.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct RequestLine {
  SortedJson value;
  // The text of a top-level "id" that is such a number, exactly as it stood in the line.
  std::optional<std::string> number_id_text;
};

// Reads `line` as SortedJson::parse does (the same failures, thrown as its exceptions).
RequestLine read_request_line(std::string_view line);

}  // namespace brisel::console
