#include "models/side_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "files/atomic_file.h"
#include "files/unique_fd.h"

namespace brisel {

namespace fs = std::filesystem;

// One locked side file: its lock's descriptor (none until the file is there), replaced by
// each write.
struct SideFileLock::Entry {
  std::mutex mu;
  UniqueFd fd;
  bool released = false;  // a write that comes after keeps no lock
};

namespace {

// The side-file locks this process holds, by the path's text.
struct HeldLocks {
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<SideFileLock::Entry>> by_path;
};

HeldLocks& held_locks() {
  static HeldLocks* c = new HeldLocks;  // outlives every lock, also at exit
  return *c;
}

std::string key_of(const fs::path& p) {
  return p.lexically_normal().native();
}

enum class Lock { Taken, Held, Replaced, Absent, NoLocks };

// Locks the file at `path`, when it is still the one opened.
Lock lock_file(const fs::path& path, UniqueFd& out) {
  // Not O_NOFOLLOW: a link to a side file locks that file. O_NONBLOCK: never waits on a FIFO.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return errno == ENOENT ? Lock::Absent : Lock::NoLocks;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? Lock::Held : Lock::NoLocks;
  // Its holder may have replaced it between the open and the lock: the new file is the one.
  struct stat held, named;
  if (::fstat(fd.get(), &held) != 0 || held.st_nlink == 0 || ::stat(path.c_str(), &named) != 0 ||
      held.st_ino != named.st_ino || held.st_dev != named.st_dev)
    return Lock::Replaced;
  out = std::move(fd);
  return Lock::Taken;
}

}  // namespace

std::optional<SideFileLock> SideFileLock::take(const fs::path& path,
                                               std::chrono::milliseconds patience) {
  std::string key = key_of(path);
  auto entry = std::make_shared<Entry>();
  const auto deadline = std::chrono::steady_clock::now() + patience;
  auto pause = std::chrono::milliseconds(2);
  auto wait = [&] {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
    return true;
  };
  for (;;) {
    {
      std::lock_guard lock(held_locks().mu);
      if (held_locks().by_path.emplace(key, entry).second) break;
    }
    if (!wait()) return std::nullopt;  // another lock of this process has it
  }
  SideFileLock taken(std::move(key));
  for (;;) {
    Lock got;
    {
      std::lock_guard hold(entry->mu);
      got = lock_file(path, entry->fd);
    }
    if (got == Lock::Taken || got == Lock::Absent || got == Lock::NoLocks) return taken;
    if (got == Lock::Held && !wait()) return std::nullopt;  // the lock ends here
  }
}

void SideFileLock::release() noexcept {
  if (key_.empty()) return;  // moved from
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(held_locks().mu);
    if (auto it = held_locks().by_path.find(key_); it != held_locks().by_path.end())
      entry = it->second;
  }
  if (entry) {
    // The lock goes with the descriptor once a write of this side file under way has ended
    // (on a slow disk that is a while): waited for outside the process-wide lock, which every
    // other side file's take, release and write need.
    std::lock_guard hold(entry->mu);
    entry->fd.reset();
    entry->released = true;
  }
  {
    // Listed until its lock is gone: a take of this process meanwhile waits, rather than
    // finding the file held as if by another process.
    std::lock_guard lock(held_locks().mu);
    if (auto it = held_locks().by_path.find(key_);
        it != held_locks().by_path.end() && it->second == entry)
      held_locks().by_path.erase(it);
  }
  key_.clear();
}

std::error_code write_side_file(const fs::path& path, std::string_view text) {
  std::shared_ptr<SideFileLock::Entry> entry;
  {
    std::lock_guard lock(held_locks().mu);
    auto it = held_locks().by_path.find(key_of(path));
    if (it != held_locks().by_path.end()) entry = it->second;
  }
  if (!entry) return write_file_atomically(path, text, Durability::RenameOnly);
  // Only this side file's own take and release wait for the write.
  std::lock_guard hold(entry->mu);
  if (entry->released) return write_file_atomically(path, text, Durability::RenameOnly);
  return write_file_atomically(path, text, Durability::RenameOnly, std::nullopt, &entry->fd);
}

}  // namespace brisel
