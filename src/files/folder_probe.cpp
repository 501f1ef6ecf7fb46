#include "files/folder_probe.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include <fmt/format.h>

#include "files/atomic_file.h"
#include "files/unique_fd.h"

namespace brisel {

namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int err) {
  return std::error_code(err, std::system_category());
}

// Every probe makes a file of its own (an exclusive create of a random name), so that probes
// of several processes, or threads, in one folder at once never take each other's files.
constexpr const char* kProbePrefix = ".brisel-folder-probe-";
// A probe file the folder would not let go is moved onto this one name (replacing the last
// one left there): a folder that takes renames but refuses removals keeps one file, whatever
// the number of batches.
constexpr const char* kLeftName = ".brisel-folder-probe";

// A new file of the probe's own in `dir`: its path, or the error of the create.
std::error_code make_own(const fs::path& dir, fs::path& made) {
  std::random_device rd;
  for (;;) {
    const uint64_t r = (uint64_t{rd()} << 32) | rd();
    made = dir / fmt::format("{}{:016x}", kProbePrefix, r);
    UniqueFd fd(::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd) return {};
    if (errno != EEXIST) return errno_code(errno);
  }
}

// Removes the probe's file; the error when it stays.
std::error_code remove_own(const fs::path& dir, const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return {};
  const std::error_code ec = errno_code(errno);
  (void)::rename(path.c_str(), (dir / kLeftName).c_str());
  return ec;
}

}  // namespace

std::error_code naming_refused(const fs::path& dir) {
  {
    UniqueFd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d) return errno_code(errno);
    int flags = 0;
    if (::ioctl(d.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
        (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0)
      return errno_code(EPERM);
  }
  const fs::path folder = dir.empty() ? fs::path(".") : dir;
  fs::path made;
  if (auto ec = make_own(folder, made)) return ec;
  // Its second name is its own too: a name no other probe makes.
  fs::path named = made;
  named += "-named";
  if (const int err = rename_no_replace(made.native(), named.native())) {
    (void)remove_own(folder, made);
    return errno_code(err);
  }
  return remove_own(folder, named);
}

}  // namespace brisel
