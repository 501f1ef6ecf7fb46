#include "engine/transfer_run.h"

#include <unistd.h>

#include "engine/task_table.h"
#include "engine/verify.h"
#include "hub/hub_source.h"
#include "support/log.h"

namespace brisel::engine {

using std::chrono::milliseconds;
using Clock = TransferClock;

bool TransferRun::lock_side_file() {
  if (side_file_lock_) return true;  // taken by the resume that started the run
  // Patience for another process that only looks at the side file (its start-up, an import).
  side_file_lock_ = SideFileLock::take(meta_path_for(in_.part_dir, in_.task_id), milliseconds(500));
  if (side_file_lock_) return true;
  // Its files are the other transfer's: nothing of them is touched.
  in_.slot.release();
  in_.runtime.queue->settle(in_.task_id);
  std::string text = app_error_text(target_held(in_.final_path.string()));
  (void)set_task_state(in_.runtime, in_.task_id, DownloadState::failed(text),
                       TransitionCause::NetworkRetryExceeded);
  events_.push(DownloadEvent::failed(in_.task_id, text, 0, 0));
  return false;
}

bool TransferRun::begin(uint64_t& epoch) {
  // Held by the run from here, so that end() lets it go before `done`, whatever the outcome.
  side_file_lock_ = std::move(in_.side_file_lock);
  in_.side_file_lock.reset();
  active_ = std::make_unique<ActiveTransfer>(*in_.runtime.transfers);
  if (!active_->counted()) {
    in_.slot.release();
    return false;
  }
  if (auto r = set_task_state(in_.runtime, in_.task_id, DownloadState::downloading(),
                              TransitionCause::DownloadCompleted, &epoch);
      !r) {
    // A pause or cancel that came before the transfer could start is still honoured (the
    // partial data of a paused task must not be thrown away).
    if (signals_.cancel_or_pause()) {
      offset_ = 0;
      if (auto meta = load_part_meta(in_.part_dir, in_.task_id); meta && *meta) {
        offset_ = (*meta)->downloaded_bytes;
        served_.held_version((*meta)->validator);
      }
      signal_handled();
      in_.slot.release();
      return false;
    }
    LOG_ERROR(kEngineTarget, "Failed to transition to Downloading", {"task_id", in_.task_id},
              {"error", app_error_text(r.error())});
    in_.runtime.queue->settle(in_.task_id);
    (void)remove_part_files(in_.part_dir, in_.task_id);
    in_.slot.release();
    return false;
  }
  return lock_side_file();
}

// Resume offset: only when the side file and the partial file agree. A partial file longer
// than its side file says is what a crash leaves behind (side files are written every few
// seconds while the transfer runs): what the side file claims was on disk before it was
// written, the rest is cut off.
void TransferRun::take_resume_offset(uint64_t epoch) {
  folder_.take();
  offset_ = 0;
  // A task whose only transition so far is the one to Downloading has had no run that could
  // have changed the side file written at its registration.
  const bool untouched = in_.first_run && epoch == 1u;
  fresh_ = untouched;
  side_file_ = !untouched;
  auto meta = untouched ? Expected<std::optional<PartMeta>, AppError>(std::nullopt)
                        : load_part_meta(in_.part_dir, in_.task_id);
  if (meta && *meta) {
    const PartMeta& m = **meta;
    auto len = file_length(in_.part_path);
    if (m.total_size == in_.expected_size && len && *len >= m.downloaded_bytes &&
        (*len == m.downloaded_bytes ||
         ::truncate(in_.part_path.c_str(), static_cast<off_t>(m.downloaded_bytes)) == 0)) {
      offset_ = m.downloaded_bytes;
      served_.held_version(m.validator);
    }
  }
  on_disk_ = offset_;
  base_ = net::source_base(in_.mirror_url);
  checkpoint_time_ = Clock::now();
  checkpoint_bytes_ = offset_;
  if (in_.sha256_expected) {
    // The bytes already held are hashed while the rest arrives.
    digest_ = std::make_unique<RunningDigest>(in_.part_path, *in_.runtime.executor);
    digest_->written_to(offset_);
  }
}

PhaseEnd TransferRun::watched_phase() {
  auto wake = [w = waker_] { w->wake(); };
  const StopSignals::Subscriptions watched = signals_.watch(wake);
  PhaseEnd end = transfer_phase();
  if (in_.after_transfer_phase) in_.after_transfer_phase();
  signals_.unwatch(watched);
  return end;
}

bool TransferRun::after_phase(PhaseEnd end) {
  checkpoints_.wait_idle();
  // A whole body in an unnamed file stays open until it is named at its final path.
  if (end != PhaseEnd::Complete || !file_.unnamed()) file_.close();

  if (end == PhaseEnd::Complete && signals_.cancel_or_pause()) {
    // A signal that landed after the last wait is honoured, not lost. (A quit is not: the
    // file is whole, and finishing it is the best use of the time left.)
    if (signal_handled()) end = PhaseEnd::Handled;
  }
  if (end != PhaseEnd::Complete || in_.sha256_expected) active_->leave();
  // What is left after the slot is short unless a digest is to be finished: the next waiting
  // file may then start on this thread once this run is over, without waking another one.
  if (end == PhaseEnd::Complete && in_.sha256_expected)
    in_.slot.release();
  else
    next_here_ = in_.slot.release_here();

  if (end == PhaseEnd::Failed) {
    if (folder_.gone())
      in_.runtime.queue->settle(in_.task_id);  // nothing goes into a folder that took its place
    else
      keep_or_drop_partial();
    std::string text = app_error_text(*outcome_);
    (void)set_task_state(in_.runtime, in_.task_id, DownloadState::failed(text),
                         TransitionCause::NetworkRetryExceeded);
    events_.push(DownloadEvent::failed(in_.task_id, text, 0, 0));
    return false;
  }
  return end != PhaseEnd::Handled;
}

bool TransferRun::run() {
  uint64_t epoch = 0;
  if (!begin(epoch)) return false;
  take_resume_offset(epoch);
  return after_phase(watched_phase());
}

void TransferRun::tail() {
  // A cancel or pause that came while the tail waited for the next run is honoured.
  if (signals_.cancel_or_pause() && signal_handled()) return;
  if (folder_.moved()) {
    // Its files went with the folder, or are gone: none is named or written anew.
    in_.runtime.queue->settle(in_.task_id);
    std::string text = app_error_text(folder_.moved_error());
    (void)set_task_state(in_.runtime, in_.task_id, DownloadState::failed(text),
                         TransitionCause::DownloadCompleted);
    events_.push(DownloadEvent::failed(in_.task_id, text, 0, 0));
    return;
  }
  uint64_t epoch = 0;
  auto r = set_task_state(in_.runtime, in_.task_id, DownloadState::verifying(),
                          TransitionCause::DownloadCompleted, &epoch);
  if (!r && signals_.paused()) {
    // The pause command moved the task to Paused between the check above and this step.
    pause_handling();
    return;
  }
  if (r)
    events_.push(DownloadEvent::verifying(in_.task_id, 0, 0), epoch);
  else
    events_.push(DownloadEvent::verifying(in_.task_id, 0, 0));
  verify_and_complete(in_, events_, served_.held_record(offset_), digest_.get(),
                      file_.unnamed() ? file_.fd() : -1, side_file_, checkpoints_.flush_error());
}

}  // namespace brisel::engine
