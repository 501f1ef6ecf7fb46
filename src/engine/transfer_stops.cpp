#include "engine/transfer_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/answer_head.h"
#include "engine/task_table.h"
#include "support/log.h"

namespace brisel::engine {

using std::chrono::milliseconds;
using Clock = TransferClock;

namespace fs = std::filesystem;

bool TransferRun::signal_handled() {
  switch (signals_.raised()) {
    case StopSignal::None:
      return false;
    case StopSignal::Cancel:
      cancel_handling();
      break;
    case StopSignal::Pause:
      pause_handling();
      break;
    case StopSignal::Quit:
      quit_handling();
      break;
  }
  return true;
}

void TransferRun::cancel_handling() {
  checkpoints_.wait_idle();
  buffer_.clear();  // the bytes still in memory are dropped
  file_.close();
  (void)set_task_state(in_.runtime, in_.task_id, DownloadState::cancelled(),
                       TransitionCause::UserCancel);
  in_.runtime.queue->settle(in_.task_id);
  (void)remove_part_files(in_.part_dir, in_.task_id);
  events_.push(DownloadEvent::cancelled(in_.task_id, 0, 0));
}

void TransferRun::pause_handling() {
  checkpoints_.wait_idle();
  if (file_.unnamed()) {
    if (offset_ == 0)
      file_.close();
    else
      (void)file_.name(in_.part_path);
  }
  if (file_.is_open() && !buffer_.empty()) (void)file_.write_all(buffer_.data(), buffer_.size());
  buffer_.clear();
  file_.close();
  // After a failed flush the last good checkpoint stands. A side file that claimed the whole
  // file would make no task at the next start (and hold its target for nothing).
  if (!checkpoints_.flush_error())
    (void)save_part_meta(in_.part_dir, in_.task_id, served_.held_record(offset_));
  // Nothing more is written: once "paused" is out, another process may take the download.
  side_file_lock_.reset();
  (void)set_task_state(in_.runtime, in_.task_id, DownloadState::paused(),
                       TransitionCause::UserPause);
  events_.push(DownloadEvent::paused(in_.task_id, offset_, 0, 0));
}

// The process is leaving: everything received goes to disk and the side file records it, so
// that the next start continues from here. The task's state is left as it is.
void TransferRun::quit_handling() {
  checkpoints_.wait_idle();
  if (checkpoints_.flush_error()) {
    // The bytes since the last good checkpoint may be lost: that checkpoint stands.
    buffer_.clear();
    file_.close();
    return;
  }
  if (file_.unnamed()) {
    // What was received takes its partial-file name; nothing received leaves nothing to keep.
    if (offset_ == 0) {
      file_.close();
    } else if (auto failed = file_.name(in_.part_path)) {
      file_.close();
      return;
    }
  }
  if (file_.is_open()) {
    if (!buffer_.empty() && file_.write_all(buffer_.data(), buffer_.size())) {
      buffer_.clear();
      file_.close();
      return;  // the bytes are not all there: the last checkpoint stands
    }
    buffer_.clear();
    if (!file_.sync()) {
      file_.close();
      return;
    }
    file_.close();
  } else if (offset_ > checkpoint_bytes_ && !sync_file(in_.part_path)) {
    return;  // between two requests: the bytes of the last one are not known to be on disk
  }
  (void)save_part_meta(in_.part_dir, in_.task_id, served_.held_record(offset_));
}

void TransferRun::keep_or_drop_partial() {
  const fs::path meta_path = meta_path_for(in_.part_dir, in_.task_id);
  struct stat st;
  if (file_length(in_.part_path)) {
    // The side file claims what is known to be on disk: there may be none yet (a first run's,
    // recorded only in its batch's journal), or one written as the batch started, at 0 bytes.
    // After a failed flush nothing is known to be, and the last good one stands.
    const uint64_t held = sync_file(in_.part_path) ? on_disk_ : checkpoint_bytes_;
    if (!checkpoints_.flush_error())
      (void)save_part_meta(in_.part_dir, in_.task_id, served_.held_record(held));
  }
  // The journal's record becomes the side file, unless the task has one now.
  in_.runtime.queue->keep_as_side_file(in_.task_id, in_.part_dir, served_.record(0));
  if (::stat(meta_path.c_str(), &st) == 0 || !file_length(in_.part_path)) return;
  // Nothing could be written (a full disk): the bytes could never be resumed, and they would
  // keep the space a retry needs.
  LOG_WARN(kEngineTarget, "Removing a partial file that no side file can record",
           {"task_id", in_.task_id}, {"path", in_.part_path.string()});
  (void)::unlink(in_.part_path.c_str());
}

}  // namespace brisel::engine
