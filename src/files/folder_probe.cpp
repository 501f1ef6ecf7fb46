#include "files/folder_probe.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "files/atomic_file.h"
#include "files/unique_fd.h"

namespace brisel {

namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int err) {
  return std::error_code(err, std::system_category());
}

std::string probe_name() {
  std::random_device rd;
  const char hex[] = "0123456789abcdef";
  std::string name = ".brisel-name-probe-";
  for (int i = 0; i < 12; ++i) name += hex[rd() % 16];
  return name;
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
  const fs::path made = dir / probe_name();
  const fs::path named = made.native() + "-named";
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

}  // namespace brisel
