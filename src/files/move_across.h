// Moving a file to a folder on another file system, where a rename cannot take it.
#pragma once

#include <filesystem>
#include <system_error>

namespace brisel {

// Moves the file `from` to `to` on another file system: its bytes are copied into a new file
// in the folder of `to` under a hidden name, flushed, named `to` without replacing anything
// there (EEXIST then) and the folder flushed; only then is `from` removed. On failure `from` is
// left as it was and nothing is left at `to`.
std::error_code move_across(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace brisel
