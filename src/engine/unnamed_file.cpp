#include "engine/unnamed_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace brisel::engine {

int open_unnamed(const std::filesystem::path& dir) {
  // Such a file is named through /proc (below): without it, none is made.
  static const bool can_name = ::access("/proc/self/fd", X_OK) == 0;
  if (!can_name) return -1;
  return ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
}

std::error_code link_descriptor(int fd, const std::filesystem::path& target) {
  // Linking the descriptor itself needs no capability for a file this process opened on newer
  // kernels (older ones answer ENOENT without one); it spares a walk through /proc.
  static std::atomic<bool> direct{true};
  if (direct.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) return {};
    const int err = errno;
    if (err != ENOENT && err != EPERM) return std::error_code(err, std::system_category());
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return std::error_code(errno, std::system_category());
  // The direct way failed where this one works: this kernel wants the capability for it.
  direct.store(false, std::memory_order_relaxed);
  return {};
}

}  // namespace brisel::engine
