// A process's hold on the side file of an unfinished download: an advisory lock (flock) on it,
// so that another process on the same folders (a console beside the desktop program) neither
// brings the download back, imports it nor runs it meanwhile. The lock stays with the name
// while the side file is rewritten whole (save_part_meta locks the new file before it takes the
// name).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace brisel {

class SideFileLock {
 public:
  // Takes the side file at `path` for this process; nothing when another holds it (another
  // process, or another lock of this one), after trying for up to `patience`. A side file not
  // there yet is locked as it is first written. Where the file system has no locks the lock
  // stands without one.
  static std::optional<SideFileLock> take(const std::filesystem::path& path,
                                          std::chrono::milliseconds patience = {});

  SideFileLock(SideFileLock&& other) noexcept : key_(std::exchange(other.key_, {})) {}
  SideFileLock& operator=(SideFileLock&& other) noexcept {
    if (this != &other) {
      release();
      key_ = std::exchange(other.key_, {});
    }
    return *this;
  }
  ~SideFileLock() { release(); }

  struct Entry;

 private:
  explicit SideFileLock(std::string key) : key_(std::move(key)) {}
  void release() noexcept;
  std::string key_;
};

// Writes a side file's text whole in place of the one at `path`, keeping a SideFileLock's lock on
// it.
std::error_code write_side_file(const std::filesystem::path& path, std::string_view text);

}  // namespace brisel
