/*
 * Replaces a file's whole content by writing it to a new sibling file, named from the process id
 * and a per-process counter, and renaming that over the target, so readers see either the old or
 * the new content. Synced durability also flushes the data before the rename and the containing
 * folder after it. Any failure after the temporary file exists closes and removes it and returns
 * errno as an error code.
 */
#include "support/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace brisel {

namespace {
std::error_code last_error() {
  return {errno, std::generic_category()};
}
}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                      Durability durability, std::optional<mode_t> mode) {
  const bool synced = durability == Durability::Synced;
  static std::atomic<unsigned> counter{0};
  std::filesystem::path tmp = path;
  // For example "a.json" becomes "a.json.tmp.4321.0"; the counter keeps concurrent writers in one
  // process on different names.
  tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);

  const mode_t create_mode = mode ? *mode : 0666;
  // O_EXCL makes the open fail rather than reuse an existing file, and O_NOFOLLOW refuses a
  // symbolic link placed at that name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create_mode);
  if (fd < 0 && errno == EEXIST) {  // left by a crashed process that had the same id
    ::unlink(tmp.c_str());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create_mode);
  }
  if (fd < 0) return last_error();

  auto fail = [&](std::error_code ec) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return ec;
  };
  // With no mode given, the permission bits of the file being replaced are copied so a rewrite
  // keeps them; when there is no target yet, the file keeps 0666 less the umask.
  struct stat old;
  if (mode) {
    // The umask can only take bits away; this sets the ones asked for.
    if (::fchmod(fd, *mode) != 0) return fail(last_error());
  } else if (::stat(path.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) {
    return fail(last_error());
  }
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // A write may take only part of the buffer, so this loops; EINTR retries, and a zero return
    // counts as an I/O error so the loop cannot spin.
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? last_error() : std::make_error_code(std::errc::io_error));
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (synced && ::fsync(fd) != 0) return fail(last_error());
  int rc = ::close(fd);
  // Cleared before rc is checked so that fail does not close the descriptor a second time.
  fd = -1;
  if (rc != 0) return fail(last_error());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(last_error());
  if (!synced) return {};

  // Make the rename itself durable.
  std::filesystem::path dir = path.parent_path();
  // An empty parent means the path was relative to the current folder; when that folder cannot be
  // opened, the flush is skipped and success is still returned.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace brisel
