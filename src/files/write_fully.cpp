/*
 * Loops write, dropping each written prefix from the view; EINTR retries, and a write of zero
 * bytes ends with EIO rather than looping forever.
 */
#include "files/write_fully.h"

#include <unistd.h>

#include <cerrno>

namespace brisel {

std::error_code write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {errno, std::system_category()};
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace brisel
