#include "files/move_across.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files/atomic_file.h"
#include "files/folder_flush.h"
#include "files/unique_fd.h"

namespace brisel {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
  return std::error_code(errno, std::system_category());
}

}  // namespace

MovedAcross move_across(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return {last_error(), {}};
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return {last_error(), {}};
  if (!S_ISREG(st.st_mode)) return {std::make_error_code(std::errc::invalid_argument), {}};
  const fs::path dir = to.parent_path().empty() ? fs::path(".") : to.parent_path();
  // A hidden name of its own until the copy is whole and on disk: a crash meanwhile never
  // leaves a short file under the final name. Locked while the copy is made, so that a sweep
  // of the folder (remove_abandoned_copy) takes only a crashed one.
  std::string temp = (dir / kCopyPrefix).native() + "XXXXXX";
  UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (!out) return {last_error(), {}};
  (void)::flock(out.get(), LOCK_EX);
  auto fail = [&temp](std::error_code ec) {
    ::unlink(temp.c_str());
    return MovedAcross{ec, {}};
  };
  if (std::error_code ec = copy_bytes(in.get(), out.get())) return fail(ec);
  // A source that changed length meanwhile, or a copy the target took short: not a move.
  struct stat copied;
  if (::fstat(out.get(), &copied) != 0) return fail(last_error());
  if (copied.st_size != st.st_size) return fail(std::make_error_code(std::errc::io_error));
  (void)::fchmod(out.get(), st.st_mode & 0777);
  if (::fdatasync(out.get()) != 0) return fail(last_error());
  if (int err = rename_no_replace(temp, to.native()))
    return fail(std::error_code(err, std::system_category()));
  // The copy's name may not survive a power loss: the source stays too.
  if (std::error_code ec = sync_directory_shared(dir)) return {{}, ec};
  // The copy is in place and on disk; a source that cannot be removed stays beside it.
  (void)::unlink(from.c_str());
  return {};
}

void remove_abandoned_copy(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;  // a copy under way
  // Still the file under that name: a finished copy has taken its own name meanwhile.
  struct stat held, named;
  if (::fstat(fd.get(), &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
      held.st_ino != named.st_ino || held.st_dev != named.st_dev || !S_ISREG(named.st_mode))
    return;
  (void)::unlink(path.c_str());
}

}  // namespace brisel
