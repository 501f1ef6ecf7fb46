/*
 * Takes and tests a journal's two locks. lock_journal retries lock_once, which takes the flock and
 * then an open-file write lock over the whole file, dropping the flock when that second lock is
 * held elsewhere. journal_held only queries the open-file lock and never takes it.
 */
#include "queue/journal_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace brisel::queue {

namespace {

struct flock whole_file(short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 0;  // to the end, however far the journal grows
  return l;
}

bool held_elsewhere(int err) {
  return err == EWOULDBLOCK || err == EAGAIN || err == EACCES;
}

std::error_code lock_once(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::error_code(errno, std::system_category());
  struct flock l = whole_file(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &l) == 0) return {};
  const int err = errno;
  if (!held_elsewhere(err)) return {};  // no open-file locks here: the flock stands alone
  (void)::flock(fd, LOCK_UN);
  return std::make_error_code(std::errc::operation_would_block);
}

}  // namespace

std::error_code lock_journal(int fd, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // The pause doubles from 2 ms up to a cap of 50 ms (2, 4, 8, 16, 32, 50, 50…). With zero
  // patience the deadline has already passed, so there is exactly one try.
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    std::error_code ec = lock_once(fd);
    if (!ec || !held_elsewhere(ec.value()) || std::chrono::steady_clock::now() >= deadline)
      return ec;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

bool journal_held(int fd) {
  struct flock l = whole_file(F_WRLCK);
  // A failed query counts as held, so a reader never takes a journal it cannot check for one left
  // behind.
  if (::fcntl(fd, F_OFD_GETLK, &l) != 0) return true;
  return l.l_type != F_UNLCK;
}

}  // namespace brisel::queue
