#include "downloader/unnamed_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace brisel::downloader {

int open_unnamed(const std::filesystem::path& dir) {
  // Such a file is named through /proc (below): without it, none is made.
  static const bool can_name = ::access("/proc/self/fd", X_OK) == 0;
  if (!can_name) return -1;
  return ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
}

std::error_code link_descriptor(int fd, const std::filesystem::path& target) {
  // Linking the descriptor itself needs a capability; its name under /proc does not.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return std::error_code(errno, std::system_category());
  return {};
}

}  // namespace brisel::downloader
