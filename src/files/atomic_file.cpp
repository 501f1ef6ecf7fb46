#include "files/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "files/unique_fd.h"

namespace brisel {

namespace {
std::error_code last_error() {
  return {errno, std::generic_category()};
}
}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                      Durability durability, std::optional<mode_t> mode,
                                      UniqueFd* lock) {
  const bool synced = durability == Durability::Synced;
  static std::atomic<unsigned> counter{0};
  std::filesystem::path tmp = path;
  tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);

  const mode_t create_mode = mode ? *mode : 0666;
  auto create = [&] {
    return UniqueFd(
        ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create_mode));
  };
  UniqueFd fd = create();
  if (!fd && errno == EEXIST) {  // left by a crashed process that had the same id
    ::unlink(tmp.c_str());
    fd = create();
  }
  if (!fd) return last_error();

  auto fail = [&](std::error_code ec) {
    fd.reset();
    ::unlink(tmp.c_str());
    return ec;
  };
  struct stat old;
  if (mode) {
    // The umask can only take bits away; this sets the ones asked for.
    if (::fchmod(fd.get(), *mode) != 0) return fail(last_error());
  } else if (::stat(path.c_str(), &old) == 0 && ::fchmod(fd.get(), old.st_mode & 07777) != 0) {
    return fail(last_error());
  }
  if (auto ec = write_fully(fd.get(), bytes)) return fail(ec);
  if (synced && ::fsync(fd.get()) != 0) return fail(last_error());
  if (lock) {
    // Kept open: the lock lives as long as the descriptor. A file system without locks
    // takes the file all the same.
    (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
  } else if (fd.close() != 0) {
    return fail(last_error());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(last_error());
  if (lock) *lock = std::move(fd);
  if (!synced) return {};

  // Make the rename itself durable.
  sync_directory(path.parent_path());
  return {};
}

void sync_directory(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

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

int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace brisel
