// Safe writes: replacing a file's content so that a crash or a concurrent reader never sees a
// partial file, a whole buffer written through a descriptor, and a rename that never replaces
// what is already at the target.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "files/unique_fd.h"

namespace brisel {

enum class Durability {
  Synced,      // flushed to disk before and after the rename: survives a power loss
  RenameOnly,  // no flush: survives a crash of the process, costs no disk round trip
};

// Writes `bytes` to a new file beside `path` and renames it over `path` (flushing as asked).
// With `mode` the file gets exactly those permission bits (whatever the umask or the old
// file had, and from its first byte on); without it an existing file keeps its permission bits
// and a new one gets the usual 0666 less the umask.
// On failure `path` is left as it was and the temporary file is removed.
// With `lock`, the new file is locked (flock, exclusive) before it takes the name and its
// descriptor replaces *lock once it has: a lock held on the name is never off it meanwhile.
std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                      Durability durability = Durability::Synced,
                                      std::optional<mode_t> mode = std::nullopt,
                                      UniqueFd* lock = nullptr);

// Flushes a folder's entries (a rename or link into it) to disk; a failure is ignored.
void sync_directory(const std::filesystem::path& dir);

// Writes a whole buffer through a descriptor: short writes are continued, interruptions retried.
// Empty on success; otherwise the system's error (EIO for a write that took nothing).
std::error_code write_fully(int fd, std::string_view bytes);

// rename(2) that refuses to replace an existing target (errno EEXIST); falls back to a check
// and a plain rename on file systems without the flag. 0 or the error number.
int rename_no_replace(const std::string& from, const std::string& to);

}  // namespace brisel
