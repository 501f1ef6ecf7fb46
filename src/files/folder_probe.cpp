#include "files/folder_probe.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "files/atomic_file.h"
#include "files/unique_fd.h"

namespace brisel {

namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int err) {
  return std::error_code(err, std::system_category());
}

// One fixed name (and its second name), removed before each probe: a probe whose names could
// not be removed (a folder that takes files but refuses renames and removals) leaves at most
// this one file, whatever the number of batches.
constexpr const char* kProbeName = ".brisel-folder-probe";
constexpr const char* kProbeNamed = ".brisel-folder-probe-named";

// Probes of one process take their turn on the fixed names.
std::mutex probe_mutex;

std::error_code probe_once(const fs::path& made, const fs::path& named) {
  ::unlink(made.c_str());  // ENOENT is the usual answer
  ::unlink(named.c_str());
  UniqueFd fd(::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return errno_code(errno);
  fd.reset();
  if (const int err = rename_no_replace(made.native(), named.native())) {
    ::unlink(made.c_str());
    return errno_code(err);
  }
  if (::unlink(named.c_str()) != 0) return errno_code(errno);
  return {};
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
  const fs::path made = dir / kProbeName;
  const fs::path named = dir / kProbeNamed;
  std::lock_guard lock(probe_mutex);
  std::error_code ec;
  // Another process's probe of this folder at the same moment takes the names from under this
  // one (EEXIST, ENOENT): it is tried again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ec = probe_once(made, named);
    if (ec != std::errc::file_exists && ec != std::errc::no_such_file_or_directory) break;
  }
  return ec;
}

}  // namespace brisel
