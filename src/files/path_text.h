// Path texts handled the way the platform's path type does it, without touching the disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brisel::path_text {

// The path without its last component; none for "" and "/".
std::optional<std::string> parent(std::string_view path);
// The last component when it is a plain name (not ".", ".." or the root).
std::optional<std::string> file_name(std::string_view path);
// `base` joined with `rest`; an absolute `rest` replaces `base`.
std::string join(std::string_view base, std::string_view rest);
// The text of `name` after its last ".", where that "." is not the first character.
std::optional<std::string_view> extension(std::string_view name);

}  // namespace brisel::path_text
