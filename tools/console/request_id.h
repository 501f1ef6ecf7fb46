// Reading a request line with its "id" kept as sent: the JSON reader holds a number as a 64-bit
// integer or a double, whose text may be another number (`-0`, `1.50`) or none at all (`1e400`
// and integers of hundreds of digits overflow the reader).
#pragma once

#include <optional>
#include <string>

#include "json/json.h"

namespace brisel::console {

// clang-tidy's exception-escape finding here is wrong: the null Json made here never
// allocates; the check counts the allocation of Json's other kinds.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct RequestLine {
  SortedJson value;
  // The text of a top-level "id" that is a number, exactly as it stood in the line.
  std::optional<std::string> number_id_text;
};

// Reads `line` as SortedJson::parse does (the same failures, thrown as its exceptions), but
// for a top-level "id" that is a number, which is taken as its text: its value is never used,
// and its magnitude is no reason to refuse the request. Where the reader would refuse it, it
// becomes a 0 of the same width in `line`.
RequestLine read_request_line(std::string& line);

}  // namespace brisel::console
