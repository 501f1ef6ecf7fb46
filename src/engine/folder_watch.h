// The save folder of a run as it found it at its start, so that one removed, renamed or
// replaced by another of its name while the run goes on is noticed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "base/app_error.h"

namespace brisel::engine {

// By the folder's device and inode: a folder that took the name of the one found is another.
class FolderWatch {
 public:
  explicit FolderWatch(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // The folder as it is now is the one watched (none, when it cannot be read).
  void take();
  // Whether the folder is not the one taken (nothing has moved when none was taken).
  bool moved() const;
  AppError moved_error() const;
  // A step found the folder moved while bytes still came: the run's files went with it.
  void mark_gone() { gone_ = true; }
  bool gone() const { return gone_; }

 private:
  struct FolderId {
    dev_t dev;
    ino_t ino;
  };
  std::optional<FolderId> id_of_dir() const;

  std::filesystem::path dir_;
  std::optional<FolderId> taken_;
  bool gone_ = false;
};

}  // namespace brisel::engine
