#include "files/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/app_error.h"
#include "files/unique_fd.h"

namespace brisel {

Expected<std::string, std::string> read_small_file(const std::filesystem::path& path,
                                                   size_t max_bytes) {
  auto os_error = [] {
    return io_error_description(std::error_code(errno, std::system_category()));
  };
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  UniqueFd owned(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!owned) return unexpected(os_error());
  const int fd = owned.get();
  struct stat st;
  if (::fstat(fd, &st) != 0) return unexpected(os_error());
  if (!S_ISREG(st.st_mode)) return unexpected(std::string("not a regular file"));
  auto too_large = [max_bytes] { return fmt::format("larger than {} bytes", max_bytes); };
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return unexpected(too_large());
  std::string out;
  // Room for the size fstat gave and one byte more, which shows a file that grew since; such
  // a file gets room up to the bound (not zeroed up front for every small file).
  out.resize(static_cast<size_t>(st.st_size) + 1);
  size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (out.size() > max_bytes) break;
      out.resize(std::min(max_bytes + 1, std::max<size_t>(out.size() * 2, 4096)));
    }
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
