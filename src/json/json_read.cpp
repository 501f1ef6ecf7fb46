/*
 * Runs JsonCursor over whole documents, giving either a value or an error text "<cause> at line L
 * column C". json_nesting_error checks bracket nesting separately, in one scan without parsing.
 */
#include "json/json_read.h"

#include <fmt/format.h>

namespace brisel {

namespace {

// The cursor's first recorded failure gives the message.
Expected<Json, std::string> read_document(JsonCursor cursor) {
  Json v;
  if (cursor.document(v)) return v;
  JsonError e = cursor.error();
  return unexpected(fmt::format("{} at line {} column {}", e.description, *e.line, *e.column));
}

}  // namespace

Expected<Json, std::string> parse_sorted_json(std::string_view text, size_t max_depth) {
  return read_document(JsonCursor(text, max_depth));
}

Expected<Json, std::string> parse_sorted_json(std::string_view text,
                                              std::set<std::string>& duplicates, size_t max_depth) {
  return read_document(JsonCursor(text, max_depth, &duplicates));
}

// Only string boundaries and brackets are tracked. Brackets inside strings are skipped, a
// backslash skips the byte after it, and a closing bracket at depth 0 is ignored. The column
// counts bytes from the last line feed and starts at 1.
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
