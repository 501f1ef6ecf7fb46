// Side files written while a transfer runs, so that a crash loses at most the last few
// seconds of it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "models/part_meta.h"
#include "support/async.h"

namespace brisel::engine {

// Each checkpoint flushes the partial file's bytes to disk first (on a thread of its own: the
// flush can take as long as the disk needs to take in what was written since the last one),
// and only then records them; one at a time. A flush that failed is kept: the kernel reports a
// lost write once, so a later flush (of this descriptor or a new one) may succeed all the same,
// and no checkpoint records anything after it.
class Checkpoints {
 public:
  // `failed` runs, on the flush's thread, once a flush has failed: the run it wakes fails at
  // once rather than fetch more bytes for a file not known to be on disk.
  explicit Checkpoints(std::function<void()> failed = {}) { st_->failed = std::move(failed); }

  // Starts a checkpoint of the first `meta.downloaded_bytes` bytes of the file open as `fd`,
  // unless one is still under way or a flush has failed; that flush's error then goes to
  // `flush_error`, when given.
  bool start(Executor& executor, int fd, const std::filesystem::path& dir, const std::string& id,
             PartMeta meta, std::error_code* flush_error = nullptr);
  // Waits for a checkpoint under way: the side file is the run's own again afterwards.
  void wait_idle();
  // The first flush that failed, if one has (wait_idle first for the latest).
  std::error_code flush_error() const;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool busy = false;
    std::error_code error;
    std::function<void()> failed;
    std::atomic<bool> save_warned{false};
  };
  static void done(State& st);
  std::shared_ptr<State> st_ = std::make_shared<State>();
};

// Writes the task's side file; a failure is logged (the download then comes back from an
// older side file, or none), and otherwise left to the next write of it.
bool record_progress(const std::filesystem::path& dir, const std::string& id, const PartMeta& meta);

// A side file that claims the whole file would not come back as a task at the next start (a
// complete file makes none): until the file is in place, a checkpoint claims one byte less.
uint64_t short_of_whole(uint64_t bytes, uint64_t total_size);

}  // namespace brisel::engine
