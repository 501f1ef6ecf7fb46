#include "files/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "files/folder_flush.h"
#include "files/unique_fd.h"

namespace brisel {

namespace {
std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Gives a file just made the permission bits `mode`. `kept_anyway`: a file system that keeps no
// modes of its own (FAT, exFAT, also through FUSE) and refuses to set them (ENOSYS, ENOTSUP,
// EPERM) still takes the file, with the modes its mount gives every file.
std::error_code set_mode(int fd, mode_t mode, bool kept_anyway) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) == mode) return {};
  if (::fchmod(fd, mode) == 0) return {};
  if (kept_anyway && (errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EPERM))
    return {};
  return last_error();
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
  // The umask can only take bits away: this sets the ones asked for, which the caller relies
  // on, or the old file's, which are a nicety.
  struct stat old;
  if (mode) {
    if (auto ec = set_mode(fd.get(), *mode, false)) return fail(ec);
  } else if (::stat(path.c_str(), &old) == 0) {
    if (auto ec = set_mode(fd.get(), old.st_mode & 07777, true)) return fail(ec);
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

  // Make the rename itself durable (one flush for the files renamed into the folder meanwhile).
  return sync_directory_shared(path.parent_path());
}

std::error_code sync_directory(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return {errno, std::system_category()};
  if (::fsync(fd.get()) == 0) return {};
  // Some file systems (FUSE ones, network ones) refuse to flush a folder: theirs are written
  // through, or cannot be flushed at all; either way there is nothing to wait for.
  if (errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP) return {};
  return {errno, std::system_category()};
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

// Every byte of `in` appended to `out`: the kernel's copy where it can make one between the two
// file systems, else read and written here.
std::error_code copy_bytes(int in, int out) {
  bool kernel = true;
  std::vector<char> buffer;
  for (;;) {
    if (kernel) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
      if (n > 0) continue;
      if (n == 0) return {};
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != EPERM)
        return last_error();
      kernel = false;  // the offsets are where the kernel's copy left them
      buffer.resize(size_t(1) << 20);
    }
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (std::error_code ec = write_fully(out, std::string_view(buffer.data(), size_t(n))))
      return ec;
  }
}

namespace {

int sys_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  return ::renameat2(from_dir, from, to_dir, to, flags);
}

// The file system cannot do it this way at all (rather than: it refused this file).
bool unsupported(int err) {
  return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The bytes of `from` into `to_fd`, flushed. 0 or the error number.
int copy_into(const std::string& from, int to_fd) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return errno;
  if (auto ec = copy_bytes(in.get(), to_fd)) return ec.value();
  return ::fsync(to_fd) == 0 ? 0 : errno;
}

// Where links are refused: an exclusive create takes the name, so that nothing of anyone else's
// stands there, and the file then takes the place of that empty file of ours (renamed onto it,
// or copied into it where a rename fails too).
int through_own_file(const std::string& from, const std::string& to, const NamingCalls& calls) {
  UniqueFd own(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!own) return errno;
  struct stat ours, named;
  if (::fstat(own.get(), &ours) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  auto still_ours = [&] { return ::lstat(to.c_str(), &named) == 0 && same_file(ours, named); };
  // Between the check and the rename another process could still put a file at the name, and
  // the rename would replace it: the file system offers nothing narrower here. The gap is a few
  // system calls wide, and the name was ours (created exclusively) until then.
  if (still_ours() && calls.rename(from.c_str(), to.c_str()) == 0) return 0;
  if (!still_ours()) return EEXIST;  // another file took the name meanwhile: it stays
  if (const int err = copy_into(from, own.get())) {
    if (still_ours()) ::unlink(to.c_str());
    return err;
  }
  // The copy is whole; the partial goes only if the name still leads to the copy.
  if (!still_ours()) return EEXIST;
  if (::unlink(from.c_str()) != 0) {
    const int err = errno;
    if (still_ours()) ::unlink(to.c_str());  // one name for the bytes, as before
    return err;
  }
  return 0;
}

// A file at `to`: when it is the file at `from` (a naming by link stopped between the link and
// the unlink), the naming only has to finish; otherwise EEXIST.
int same_name_left(const std::string& from, const std::string& to) {
  struct stat a, b;
  if (::lstat(from.c_str(), &a) != 0 || ::lstat(to.c_str(), &b) != 0 || !same_file(a, b) ||
      !S_ISREG(a.st_mode))
    return EEXIST;
  return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

}  // namespace

const NamingCalls& system_naming_calls() {
  static const NamingCalls calls{sys_renameat2, ::link, ::rename};
  return calls;
}

int rename_no_replace(const std::string& from, const std::string& to, const NamingCalls& calls) {
  if (calls.renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  int err = errno;
  if (err == EEXIST) return same_name_left(from, to);
  if (!unsupported(err)) return err;
  // FUSE file systems of libfuse 2 (exFAT, bindfs) refuse the flag; a link never replaces
  // either.
  if (calls.link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return 0;
    err = errno;
    ::unlink(to.c_str());  // the file keeps its old name alone
    return err;
  }
  err = errno;
  if (err == EEXIST) return same_name_left(from, to);
  if (!unsupported(err) && err != EPERM) return err;
  err = through_own_file(from, to, calls);
  return err == EEXIST ? same_name_left(from, to) : err;
}

}  // namespace brisel
