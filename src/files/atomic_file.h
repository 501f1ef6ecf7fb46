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
// and a new one gets the usual 0666 less the umask. A file system that cannot set modes takes
// the file all the same, with the modes its mount gives (but not when `mode` is asked for).
// On failure `path` is left as it was and the temporary file is removed; but a synced write
// whose folder flush fails after the rename returns that error with the new file in place (its
// name may not be on disk yet).
// With `lock`, the new file is locked (flock, exclusive) before it takes the name and its
// descriptor replaces *lock once it has: a lock held on the name is never off it meanwhile.
std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                      Durability durability = Durability::Synced,
                                      std::optional<mode_t> mode = std::nullopt,
                                      UniqueFd* lock = nullptr);

// Flushes a folder's entries (a rename or link into it) to disk; the error when that fails. A
// file system that does not flush folders (EINVAL, ENOTSUP) has nothing to flush.
std::error_code sync_directory(const std::filesystem::path& dir);

// Writes a whole buffer through a descriptor: short writes are continued, interruptions retried.
// Empty on success; otherwise the system's error (EIO for a write that took nothing).
std::error_code write_fully(int fd, std::string_view bytes);

// Every byte of `in` from its offset appended to `out`: the kernel's copy where it can make one,
// else read and written here.
std::error_code copy_bytes(int in, int out);

// The system calls of the naming below; tests put in their own to take each of its ways.
struct NamingCalls {
  int (*renameat2)(int, const char*, int, const char*, unsigned);
  int (*link)(const char*, const char*);
  int (*rename)(const char*, const char*);
};
const NamingCalls& system_naming_calls();

// Gives the file at `from` the name `to` unless something stands there (a link too): then
// EEXIST, and both stay as they are. The one way every finished download, and a moved or
// renamed library file, takes its name. Where the file system refuses the no-replace flag, a
// hard link takes the name and the old name goes; where it refuses links too, an exclusive
// create takes the name, and the file is renamed onto that file of its own (or copied into it
// where that rename fails as well). A `to` that is already the file at `from` (a link taken by
// a naming that was stopped before the old name went) only loses the old name. 0 or the error
// number.
int rename_no_replace(const std::string& from, const std::string& to,
                      const NamingCalls& calls = system_naming_calls());

}  // namespace brisel
