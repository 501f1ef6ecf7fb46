// Moving a file to a folder on another file system, where a rename cannot take it.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace brisel {

// What a move across file systems did.
struct MovedAcross {
  std::error_code error;  // the move failed: `from` is as it was and nothing is left at `to`
  // The file is at `to`, but its folder could not be flushed: `from` stays too, for the caller
  // to report.
  std::error_code folder_unflushed;
};

// Moves the file `from` to `to` on another file system: its bytes are copied into a new file
// in the folder of `to` under a hidden name, flushed, named `to` without replacing anything
// there (EEXIST then) and the folder flushed; only then is `from` removed.
MovedAcross move_across(const std::filesystem::path& from, const std::filesystem::path& to);

// The log target and message under which callers report a source kept (`folder_unflushed`).
inline constexpr const char* kMoveTarget = "kelvorn_brisel_lib::files::move";
inline constexpr const char* kSourceKept =
    "Cannot flush the folder of a moved file: its source is kept";

// The start of the hidden name a copy has while it is made.
inline constexpr std::string_view kCopyPrefix = ".brisel-copy-";

// Removes the copy at `path` (a name starting with kCopyPrefix) that no move is making any more:
// one a crash left behind.
void remove_abandoned_copy(const std::filesystem::path& path);

}  // namespace brisel
