/*
 * Reads a whole file into a string when it is a regular file of at most max_bytes, and returns a
 * readable error text otherwise. The size is checked twice, first against fstat and then against
 * what is actually read.
 */
#include "support/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "support/app_error.h"

namespace brisel {

Expected<std::string, std::string> read_small_file(const std::filesystem::path& path,
                                                   size_t max_bytes) {
  auto os_error = [] {
    return io_error_description(std::error_code(errno, std::system_category()));
  };
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return unexpected(os_error());
  // Closes the descriptor on every return path below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return unexpected(os_error());
  if (!S_ISREG(st.st_mode)) return unexpected(std::string("not a regular file"));
  auto too_large = [max_bytes] { return fmt::format("larger than {} bytes", max_bytes); };
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return unexpected(too_large());
  std::string out;
  // Example: with max_bytes 1024 the buffer holds 1025 bytes; a file that grew to 1500 bytes fills
  // it, have becomes 1025, and the call fails as too large.
  out.resize(max_bytes + 1);  // one byte more shows a file that grew since fstat
  size_t have = 0;
  while (have < out.size()) {
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(os_error());
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  if (have > max_bytes) return unexpected(too_large());
  out.resize(have);
  return out;
}

}  // namespace brisel
