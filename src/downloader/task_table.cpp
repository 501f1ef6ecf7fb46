/*
 * Updates one task's entry in the runtime's shared task table, each call holding the table's lock
 * for its whole run: the write lock for changes, the read lock for the epoch. An unknown id gives
 * task_not_found, no change, false or nullopt. A state change also records a failed task's files
 * and releases its held target once the task ends.
 */
#include "downloader/task_table.h"

#include <fmt/format.h>

#include "downloader/held_targets.h"

namespace brisel::downloader {

Expected<void, AppError> set_task_state(const DownloadRuntime& rt, const std::string& task_id,
                                        DownloadState next, TransitionCause cause,
                                        uint64_t* epoch) {
  auto table = rt.task_table->write();
  auto it = table->find(task_id);
  if (it == table->end())
    return unexpected(
        AppError::task_not_found(fmt::format("Task '{}' not found for transition", task_id)));
  // The result is returned as is, but the recording, release and epoch steps below still run on a
  // failed transition, going by whatever state the session holds then.
  auto r = transition_to(it->second, std::move(next), cause);
  // A failed task's side file (and partial file) stay: the next batch of its file removes them.
  if (r && rt.failed_files && it->second.task.status.is(DownloadState::Kind::Failed)) {
    const DownloadSession& s = it->second;
    // Keyed by the save path's target key; the folder is the session's part directory when it has
    // one, else the save path's parent folder.
    rt.failed_files->add(
        target_key(s.task.save_path),
        {task_id,
         s.part_dir ? *s.part_dir : std::filesystem::path(s.task.save_path).parent_path()});
  }
  using K = DownloadState::Kind;
  const DownloadState& now = it->second.task.status;
  // Only the three end states release the target; paused, queued or running tasks keep holding it.
  if (now.is(K::Completed) || now.is(K::Failed) || now.is(K::Cancelled)) rt.held->release(task_id);
  // The epoch is reported even when the transition fails, and `epoch` may be null to skip it.
  if (epoch) *epoch = it->second.session_epoch;
  return r;
}

// An unknown id is ignored without any sign to the caller; a known one also gets its updated_at
// stamped.
void set_retry_count(const DownloadRuntime& rt, const std::string& task_id, uint32_t count) {
  auto table = rt.task_table->write();
  auto it = table->find(task_id);
  if (it == table->end()) return;
  it->second.task.retry_count = count;
  it->second.task.updated_at = utc_now();
}

bool set_total_size(const DownloadRuntime& rt, const std::string& task_id, uint64_t size) {
  auto table = rt.task_table->write();
  auto it = table->find(task_id);
  if (it == table->end()) return false;
  it->second.task.total_size = size;
  it->second.task.updated_at = utc_now();
  return true;
}

std::optional<uint64_t> read_session_epoch(const DownloadRuntime& rt, const std::string& task_id) {
  auto table = rt.task_table->read();
  auto it = table->find(task_id);
  if (it == table->end()) return std::nullopt;
  return it->second.session_epoch;
}

}  // namespace brisel::downloader
