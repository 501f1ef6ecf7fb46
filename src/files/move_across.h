// Moving a file to a folder on another file system, where a rename cannot take it.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace brisel {

// Moves the file `from` to `to` on another file system: its bytes are copied into a new file
// in the folder of `to` under a hidden name, flushed, named `to` without replacing anything
// there (EEXIST then) and the folder flushed; only then is `from` removed (it stays, with a line
// in the log, when the folder cannot be flushed). On failure `from` is left as it was and nothing
// is left at `to`.
std::error_code move_across(const std::filesystem::path& from, const std::filesystem::path& to);

// The start of the hidden name a copy has while it is made.
inline constexpr std::string_view kCopyPrefix = ".brisel-copy-";

// Removes the copy at `path` (a name starting with kCopyPrefix) that no move is making any more:
// one a crash left behind.
void remove_abandoned_copy(const std::filesystem::path& path);

}  // namespace brisel
