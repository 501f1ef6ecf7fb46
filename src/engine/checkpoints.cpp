/*
 * Runs one checkpoint at a time: start claims the busy flag under the lock, duplicates the
 * descriptor and hands a blocking task the flush and then the side-file write, and done clears the
 * flag and wakes wait_idle. A failed flush stays in the shared state, which the task holds by
 * shared pointer so that it outlives the writer.
 */
#include "engine/checkpoints.h"

#include <fcntl.h>
#include <unistd.h>

#include "engine/engine.h"
#include "files/unique_fd.h"
#include "support/log.h"

namespace brisel::engine {

bool Checkpoints::start(Executor& executor, int fd, const std::filesystem::path& dir,
                        const std::string& id, PartMeta meta, std::error_code* flush_error) {
  {
    std::lock_guard lock(st_->mu);
    if (st_->error && flush_error) *flush_error = st_->error;
    if (st_->busy || st_->error) return false;
    st_->busy = true;
  }
  // The task flushes its own duplicate, so the writer may close its descriptor meanwhile; when the
  // duplicate cannot be made, busy is given back and no checkpoint runs.
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    done(*st_);
    return false;
  }
  auto copy = std::make_shared<UniqueFd>(own);
  executor.spawn_blocking([st = st_, copy, dir, id, meta = std::move(meta)] {
    const bool synced = ::fdatasync(copy->get()) == 0;
    // errno is read at once, before the reset's close can change it.
    const int err = errno;
    copy->reset();
    if (synced) {
      // Told once a run: a side file that cannot be written fails at every checkpoint.
      if (st->save_warned)
        (void)save_part_meta(dir, id, meta);
      else if (!record_progress(dir, id, meta))
        st->save_warned = true;
    } else {
      std::lock_guard lock(st->mu);
      st->error = std::error_code(err, std::system_category());
    }
    if (!synced && st->failed) st->failed();
    done(*st);
  });
  return true;
}

void Checkpoints::wait_idle() {
  std::unique_lock lock(st_->mu);
  st_->cv.wait(lock, [&] { return !st_->busy; });
}

std::error_code Checkpoints::flush_error() const {
  std::lock_guard lock(st_->mu);
  return st_->error;
}

void Checkpoints::done(State& st) {
  std::lock_guard lock(st.mu);
  st.busy = false;
  st.cv.notify_all();
}

bool record_progress(const std::filesystem::path& dir, const std::string& id,
                     const PartMeta& meta) {
  auto saved = save_part_meta(dir, id, meta);
  if (saved) return true;
  LOG_WARN(kEngineTarget, "Cannot record a download's progress in its side file", {"task_id", id},
           {"error", app_error_text(saved.error())});
  return false;
}

uint64_t short_of_whole(uint64_t bytes, uint64_t total_size) {
  // Example: 100 of 100 bytes records 99, while a total of 0 leaves the bytes as they are.
  return total_size != 0 && bytes >= total_size ? total_size - 1 : bytes;
}

}  // namespace brisel::engine
