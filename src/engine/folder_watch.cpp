/*
 * Compares the save folder's device and inode now with those taken at the run's start; an empty
 * path stands for the current directory, and once an identity was taken, a folder that cannot be
 * stat'ed counts as moved.
 */
#include "engine/folder_watch.h"

#include <sys/stat.h>

#include <fmt/format.h>

namespace brisel::engine {

std::optional<FolderWatch::FolderId> FolderWatch::id_of_dir() const {
  struct stat st;
  if (::stat(dir_.empty() ? "." : dir_.c_str(), &st) != 0) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

void FolderWatch::take() {
  taken_ = id_of_dir();
}

bool FolderWatch::moved() const {
  if (!taken_) return false;
  auto now = id_of_dir();
  return !now || now->dev != taken_->dev || now->ino != taken_->ino;
}

AppError FolderWatch::moved_error() const {
  return AppError::io(fmt::format(
      "The save folder {} was removed, renamed or replaced during the download", dir_.string()));
}

}  // namespace brisel::engine
