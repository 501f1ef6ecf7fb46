#include "engine/running_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "files/unique_fd.h"
#include "support/async.h"
#include "support/sha256.h"

namespace brisel::engine {

namespace {

// Reads back in pieces of this size; the bytes were just written, so they come from memory.
constexpr size_t kReadSize = size_t{256} * 1024;
// A helper thread is worth its start only once this much waits to be hashed; a smaller file is
// hashed on the finishing thread.
constexpr uint64_t kHelperBacklog = 1 << 20;

}  // namespace

struct RunningDigest::State {
  explicit State(std::filesystem::path p) : path(std::move(p)) {}

  const std::filesystem::path path;
  std::mutex mu;
  std::condition_variable work_cv;  // the helper waits for bytes
  std::condition_variable done_cv;  // finish waits for the helper
  uint64_t target = 0;              // bytes of the file known to be written
  uint64_t hashed = 0;              // bytes fed to the digest in the current generation
  uint64_t generation = 0;          // grows with each restart
  uint64_t digest_generation = 0;   // the generation the digest holds
  bool helper = false;              // a helper thread was started
  bool stop = false;
  std::error_code error;
  // Touched only by the one hashing thread (the helper, or the finishing thread when there is
  // no helper), outside the lock.
  Sha256 digest;
  UniqueFd fd;
  std::vector<unsigned char> buf;

  // One step of hashing with `lock` held on entry and on return: reads the next piece and feeds
  // it. False when there is nothing to do or an error stopped the work.
  bool step(std::unique_lock<std::mutex>& lock) {
    if (digest_generation != generation) {
      digest.reset();
      digest_generation = generation;
      done_cv.notify_all();
    }
    if (error || hashed >= target) return false;
    const uint64_t gen = generation;
    const uint64_t pos = hashed;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(target - pos, kReadSize));
    lock.unlock();
    ssize_t got = -1;
    int err = 0;
    if (!fd) fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
      err = errno;
    } else {
      if (buf.size() < kReadSize) buf.resize(kReadSize);
      do got = ::pread(fd.get(), buf.data(), n, static_cast<off_t>(pos));
      while (got < 0 && errno == EINTR);
      if (got < 0) err = errno;
    }
    if (got > 0) digest.update(buf.data(), static_cast<size_t>(got));
    lock.lock();
    if (generation != gen) return true;  // restarted meanwhile: what was read is discarded
    if (got <= 0) {
      // The file is shorter than what was written to it: someone else changed it.
      error = std::error_code(got < 0 ? err : EIO, std::system_category());
      done_cv.notify_all();
      return false;
    }
    hashed += static_cast<uint64_t>(got);
    done_cv.notify_all();
    return true;
  }
};

RunningDigest::RunningDigest(std::filesystem::path path, Executor& executor)
    : state_(std::make_shared<State>(std::move(path))), executor_(&executor) {}

RunningDigest::~RunningDigest() {
  std::lock_guard lock(state_->mu);
  state_->stop = true;
  state_->work_cv.notify_all();
}

void RunningDigest::written_to(uint64_t end) {
  auto& s = *state_;
  std::lock_guard lock(s.mu);
  if (end <= s.target) return;
  s.target = end;
  if (s.helper) {
    s.work_cv.notify_one();
    return;
  }
  if (s.target - s.hashed < kHelperBacklog) return;
  s.helper = true;
  executor_->spawn_blocking([st = state_] {
    std::unique_lock lock(st->mu);
    while (!st->stop) {
      if (!st->step(lock))
        st->work_cv.wait(lock, [&] {
          return st->stop || (!st->error &&
                              (st->hashed < st->target || st->digest_generation != st->generation));
        });
    }
  });
}

void RunningDigest::restart() {
  auto& s = *state_;
  std::lock_guard lock(s.mu);
  ++s.generation;
  s.target = 0;
  s.hashed = 0;
  s.error = {};
  s.work_cv.notify_one();
}

Expected<std::string, std::error_code> RunningDigest::finish() {
  auto& s = *state_;
  struct stat st;
  if (::stat(s.path.c_str(), &st) != 0)
    return unexpected(std::error_code(errno, std::system_category()));
  const auto length = static_cast<uint64_t>(st.st_size);

  std::unique_lock lock(s.mu);
  if (length < s.hashed) {
    // The file is shorter than what was hashed: hash it again from its start.
    ++s.generation;
    s.hashed = 0;
  }
  s.target = length;
  if (s.helper) {
    s.work_cv.notify_one();
    s.done_cv.wait(lock, [&] {
      return s.error || (s.hashed >= s.target && s.digest_generation == s.generation);
    });
  } else {
    while (s.step(lock)) {
    }
  }
  s.stop = true;
  s.work_cv.notify_all();
  if (s.error) return unexpected(s.error);
  // The helper is idle now (nothing is left to hash), so the digest is ours.
  return s.digest.finish_hex();
}

uint64_t RunningDigest::hashed() const {
  std::lock_guard lock(state_->mu);
  return state_->hashed;
}

}  // namespace brisel::engine
