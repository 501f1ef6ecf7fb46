#include "downloader/pause_cancel.h"

#include <fmt/format.h>

#include "downloader/queue_journal.h"
#include "models/part_meta.h"

namespace brisel::downloader {

namespace fs = std::filesystem;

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
  fs::path dir = s.part_dir ? *s.part_dir : fs::path(s.task.save_path).parent_path();
  if (!transition_to(s, DownloadState::cancelled(), TransitionCause::UserCancel))
    return std::nullopt;
  s.event_seq += 1;
  return IdleCancel{std::move(dir),
                    DownloadEvent::cancelled(task_id, s.event_seq, s.session_epoch)};
}

void finish_idle_cancel(const DownloadRuntime& rt, const AppHandle& app, const std::string& task_id,
                        const IdleCancel& c) {
  rt.held->release(task_id);
  rt.queue_journals->settle(task_id);
  (void)remove_part_files(c.dir, task_id);
  (void)emit_download_event(app, c.event);
}

namespace {

// A Paused task without a running transfer is cancelled here, as a transfer would: state
// Cancelled, both side files removed, "cancelled" pushed. Only while `token` is still the
// task's signal (a resume in between gives the task new signals and a transfer of its own).
void cancel_idle_task(const DownloadRuntime& rt, const AppHandle& app, const std::string& task_id,
                      const CancelToken& token) {
  std::optional<IdleCancel> done;
  {
    auto table = rt.task_table->write();
    auto it = table->find(task_id);
    if (it == table->end()) return;
    DownloadSession& s = it->second;
    if (!(s.cancel_token == token)) return;
    done = cancel_idle_locked(s, task_id);
  }
  if (done) finish_idle_cancel(rt, app, task_id, *done);
}

}  // namespace

Expected<void, AppError> cancel_download(const DownloadRuntime& rt, const AppHandle& app,
                                         const std::string& task_id) {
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
    (void)remove_part_files(*queued_in, task_id);
  }
  // A running transfer acts on the signal itself; a task left Paused once it has ended (or
  // that has none) is cancelled here.
  if (transfer && !transfer->is_finished()) {
    transfer->on_finished([rt, app, task_id, token] { cancel_idle_task(rt, app, task_id, token); });
  } else {
    cancel_idle_task(rt, app, task_id, token);
  }
  return {};
}

}  // namespace brisel::downloader
