#include "queue/pause_cancel.h"

#include <fmt/format.h>

#include "engine/engine.h"
#include "models/part_meta.h"
#include "models/side_file_lock.h"
#include "queue/file_owners.h"
#include "queue/queue_journal.h"
#include "queue/start_batch.h"
#include "support/log.h"

namespace brisel::queue {

namespace fs = std::filesystem;
using engine::target_held;

namespace {

// How long a cancel waits for another process that only looks at the side file (its start-up,
// an import); one that runs the download holds it for longer.
constexpr std::chrono::milliseconds kLockPatience{500};

fs::path part_dir_of(const DownloadSession& s) {
  return s.part_dir ? *s.part_dir : fs::path(s.task.save_path).parent_path();
}

}  // namespace

Expected<void, AppError> pause_download(const DownloadRuntime& rt, const AppHandle& app,
                                        const std::string& task_id) {
  auto table = rt.task_table->write();
  auto it = table->find(task_id);
  if (it == table->end())
    return unexpected(AppError::task_not_found(fmt::format("Task '{}' not found", task_id)));
  DownloadSession& s = it->second;
  s.pause_token.cancel();
  uint64_t downloaded = s.task.downloaded_size;
  uint64_t seq = s.event_seq;
  uint64_t epoch = s.session_epoch;
  (void)transition_to(s, DownloadState::paused(), TransitionCause::UserPause);
  s.event_seq += 1;
  (void)emit_download_event(app, DownloadEvent::paused(task_id, downloaded, seq + 1, epoch));
  return {};
}

std::optional<IdleCancel> cancel_idle_locked(DownloadSession& s, const std::string& task_id) {
  if (!s.task.status.is(DownloadState::Kind::Paused)) return std::nullopt;
  // Read before the move: a cancelled task lets go of its partial files' folder.
  fs::path dir = part_dir_of(s);
  if (!transition_to(s, DownloadState::cancelled(), TransitionCause::UserCancel))
    return std::nullopt;
  s.event_seq += 1;
  return IdleCancel{std::move(dir),
                    DownloadEvent::cancelled(task_id, s.event_seq, s.session_epoch)};
}

void finish_idle_cancel(const DownloadRuntime& rt, const AppHandle& app, const std::string& task_id,
                        const IdleCancel& c, const SideFileLock* held_lock) {
  rt.file_owners->release(task_id);
  rt.queue_journals->settle(task_id);
  std::optional<SideFileLock> side_file_lock;
  if (!held_lock) side_file_lock = SideFileLock::take(meta_path_for(c.dir, task_id), kLockPatience);
  if (held_lock || side_file_lock)
    (void)remove_part_files(c.dir, task_id);
  else
    // Another process runs the download now (its start-up brought the side file back): the
    // files are its transfer's.
    LOG_WARN(kDownloadTarget, "Side file in use by another download, its files are left alone",
             {"task_id", task_id}, {"dir", c.dir.string()});
  (void)emit_download_event(app, c.event);
}

namespace {

// A Paused task without a running transfer is cancelled here, as a transfer would: state
// Cancelled, both side files removed, "cancelled" pushed. Only while `token` is still the
// task's signal (a resume in between gives the task new signals and a transfer of its own).
void cancel_idle_task(const DownloadRuntime& rt, const AppHandle& app, const std::string& task_id,
                      const CancelToken& token, const SideFileLock* held_lock = nullptr) {
  std::optional<IdleCancel> done;
  {
    auto table = rt.task_table->write();
    auto it = table->find(task_id);
    if (it == table->end()) return;
    DownloadSession& s = it->second;
    if (!(s.cancel_token == token)) return;
    done = cancel_idle_locked(s, task_id);
  }
  if (done) finish_idle_cancel(rt, app, task_id, *done, held_lock);
}

}  // namespace

Expected<void, AppError> cancel_download(const DownloadRuntime& rt, const AppHandle& app,
                                         const std::string& task_id) {
  // A Paused task without a running transfer has its side file taken before anything
  // changes: another process may have brought the same download back and run it now, and then
  // the cancel is refused and its files stay that transfer's.
  std::optional<SideFileLock> side_file_lock;
  {
    fs::path dir;
    std::string target;
    {
      auto table = rt.task_table->read();
      auto it = table->find(task_id);
      if (it == table->end())
        return unexpected(AppError::task_not_found(fmt::format("Task '{}' not found", task_id)));
      const DownloadSession& s = it->second;
      const bool running = s.transfer_handle && !s.transfer_handle->is_finished();
      if (!running && s.task.status.is(DownloadState::Kind::Paused)) {
        dir = part_dir_of(s);
        target = s.task.save_path;
      }
    }
    if (!dir.empty()) {
      side_file_lock = SideFileLock::take(meta_path_for(dir, task_id), kLockPatience);
      if (!side_file_lock) return unexpected(target_held(target));
    }
  }

  CancelToken token;
  std::optional<Completion> transfer;
  std::optional<fs::path> queued_in;
  {
    auto table = rt.task_table->read();
    auto it = table->find(task_id);
    if (it == table->end())
      return unexpected(AppError::task_not_found(fmt::format("Task '{}' not found", task_id)));
    it->second.cancel_token.cancel();
    token = it->second.cancel_token;
    transfer = it->second.transfer_handle;
    if (it->second.task.status.is(DownloadState::Kind::Pending)) queued_in = it->second.part_dir;
  }
  // A task still waiting for its slot keeps its side file until its transfer would run and
  // see the signal: a crash or a quit meanwhile would bring the cancelled task back. Its
  // files go now (the transfer, should it start, removes what it makes itself).
  if (queued_in) {
    rt.queue_journals->settle(task_id);
    if (auto held = SideFileLock::take(meta_path_for(*queued_in, task_id)))
      (void)remove_part_files(*queued_in, task_id);
  }
  // A running transfer acts on the signal itself; a task left Paused once it has ended (or
  // that has none) is cancelled here.
  if (transfer && !transfer->is_finished()) {
    // A resume in between runs a transfer of this process: the files are that transfer's.
    side_file_lock.reset();
    transfer->on_finished([rt, app, task_id, token] { cancel_idle_task(rt, app, task_id, token); });
  } else {
    cancel_idle_task(rt, app, task_id, token, side_file_lock ? &*side_file_lock : nullptr);
  }
  return {};
}

}  // namespace brisel::queue
