#include "queue/resume.h"

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "engine/engine.h"
#include "engine/transfer_inputs.h"
#include "models/download_event.h"
#include "models/download_task.h"
#include "models/part_meta.h"
#include "models/side_file_lock.h"
#include "queue/file_owners.h"
#include "queue/pause_cancel.h"
#include "queue/queue_journal.h"

namespace brisel::queue {

namespace fs = std::filesystem;
using engine::run_download;
using engine::RunInputs;
using engine::target_held;
using engine::transfer_inputs;

namespace {

// Patience for another process that only looks at the side file (its start-up, an import);
// one that runs the download holds it for longer.
constexpr std::chrono::milliseconds kResumeLockPatience{500};

uint64_t whole_speed(double s) {
  if (std::isnan(s) || s <= 0) return 0;
  if (s >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(s);
}

// The transfer task: runs the engine on a thread of the blocking pool; `done` finishes when
// the run has ended, whatever its outcome.
void spawn_transfer(RunInputs inputs, Completion done) {
  auto holder = std::make_shared<RunInputs>(std::move(inputs));
  holder->done = std::move(done);
  holder->runtime.executor->spawn_blocking([holder] { run_download(std::move(*holder)); });
}

// The folder of a task's partial file when the task names none: that of its final file.
fs::path folder_of(const std::string& save_path) {
  fs::path save = save_path;
  return !save.has_relative_path() ? fs::path(".") : save.parent_path();
}

// Where a resume starts, as the side file records it.
struct ResumePoint {
  uint64_t start = 0;
  std::optional<std::string> sha256_expected;
  bool partial_file = false;  // there, whatever the side file says
  bool recorded = false;      // a side file there
};

Expected<ResumePoint, AppError> resume_point(const fs::path& part_dir, const std::string& task_id) {
  auto meta = load_part_meta(part_dir, task_id);
  if (!meta) return unexpected(meta.error());
  ResumePoint out;
  struct stat st;
  out.partial_file = ::stat(part_path_for(part_dir, task_id).c_str(), &st) == 0;
  if (*meta) {
    out.recorded = true;
    // Bytes claimed without a partial file (a task that never got to write one) are none.
    if (out.partial_file) out.start = (*meta)->downloaded_bytes;
    out.sha256_expected = (*meta)->sha256_expected;
  }
  return out;
}

// A Paused task leaves the list, with what it held.
void forget_paused_task(const DownloadRuntime& rt, const std::string& task_id) {
  {
    auto table = rt.task_table->write();
    auto it = table->find(task_id);
    if (it == table->end() || !it->second.task.status.is(DownloadState::Kind::Paused)) return;
    table->erase(it);
  }
  rt.queue_journals->settle(task_id);
  rt.file_owners->release(task_id);
}

// The task's transfer has started: its handle stored, Downloading, "progress" pushed.
void mark_downloading(const DownloadRuntime& rt, const AppHandle& app, const std::string& task_id,
                      const Completion& done) {
  auto table = rt.task_table->write();
  if (auto it = table->find(task_id); it != table->end()) {
    DownloadSession& s = it->second;
    s.transfer_handle = done;
    (void)transition_to(s, DownloadState::downloading(), TransitionCause::UserResume);
    auto e = DownloadEvent::progress(task_id, s.task.downloaded_size, s.task.total_size,
                                     whole_speed(s.task.speed), std::nullopt, s.event_seq + 1,
                                     s.session_epoch);
    s.event_seq += 1;
    (void)emit_download_event(app, e);
  }
}

}  // namespace

Expected<void, AppError> resume_download(const DownloadRuntime& rt, const AppHandle& app,
                                         const std::string& task_id) {
  auto permit = rt.download_slots->try_acquire();
  if (!permit)
    return unexpected(AppError::download_failed("Download queue full, please retry later"));

  DownloadTask task;
  std::optional<std::string> mirror_url, token;
  std::optional<Completion> previous;
  std::optional<fs::path> part_dir_set;
  {
    auto table = rt.task_table->read();
    auto it = table->find(task_id);
    if (it == table->end())
      return unexpected(AppError::task_not_found(fmt::format("Task '{}' not found", task_id)));
    task = it->second.task;
    mirror_url = it->second.mirror_url;
    token = it->second.token;
    previous = it->second.transfer_handle;
    part_dir_set = it->second.part_dir;
  }
  auto cannot_resume = [&](const DownloadState& s) {
    return unexpected(AppError::download_failed(
        fmt::format("Cannot resume task '{}' in state {}", task_id, download_state_debug(s))));
  };
  if (!task.status.is(DownloadState::Kind::Paused)) return cannot_resume(task.status);

  // The previous transfer may still be writing its last bytes and its side file: the new one
  // starts only after it has ended.
  if (previous) previous->wait();

  const fs::path part_dir = part_dir_set ? *part_dir_set : folder_of(task.save_path);
  // The side file is taken before the answer: another process runs this download (its
  // start-up brought the same side file back) and the files are its transfer's, or this
  // process holds it until its transfer ends, so that one accepted elsewhere meanwhile is
  // refused rather than both writing one partial file.
  std::optional<SideFileLock> side_file_lock =
      SideFileLock::take(meta_path_for(part_dir, task_id), kResumeLockPatience);
  if (!side_file_lock) {
    // Held by this process: an overlapping resume of the task started its transfer first.
    {
      auto table = rt.task_table->read();
      if (auto it = table->find(task_id);
          it != table->end() && !it->second.task.status.is(DownloadState::Kind::Paused))
        return cannot_resume(it->second.task.status);
    }
    return unexpected(target_held(task.save_path));
  }
  auto from = resume_point(part_dir, task_id);
  if (!from) return unexpected(from.error());
  // Its side file and partial file gone, its file in place: another process on the same
  // folders, which had brought the same download back, finished it. Run again, it would fetch
  // the whole file anew, only to find the finished one in its way.
  if (struct stat st;
      !from->recorded && !from->partial_file && ::stat(task.save_path.c_str(), &st) == 0) {
    forget_paused_task(rt, task_id);
    return unexpected(AppError::download_failed(
        fmt::format("The download was finished elsewhere: {}", task.save_path)));
  }

  CancelToken cancel, pause;
  std::optional<IdleCancel> cancelled;
  std::optional<DownloadState> refused;
  {
    auto table = rt.task_table->write();
    // A task brought back twice (two side files for one file) runs one at a time: the others
    // that hold its file are looked at under the same write lock their own resume takes.
    if (const auto target = rt.file_owners->target_of(task_id))
      for (const std::string& other : rt.file_owners->find_target(*target)) {
        auto o = table->find(other);
        // One held but not in the table yet is a batch's file being registered.
        if (other != task_id &&
            (o == table->end() || !o->second.task.status.is(DownloadState::Kind::Paused)))
          return unexpected(target_held(task.save_path));
      }
    if (auto it = table->find(task_id); it != table->end()) {
      DownloadSession& s = it->second;
      // Tested again under the write lock: of two overlapping resumes only one starts.
      if (!s.task.status.is(DownloadState::Kind::Paused)) return cannot_resume(s.task.status);
      // A cancel whose idle step has not run yet (it waits for the old transfer's callbacks)
      // is acted on here, or the resume would replace its signal and lose it.
      if (s.cancel_token.is_cancelled()) {
        cancelled = cancel_idle_locked(s, task_id);
        refused = s.task.status;
      } else {
        s.cancel_token = cancel;
        s.pause_token = pause;
        s.task.downloaded_size = from->start;
        (void)transition_to(s, DownloadState::pending(), TransitionCause::UserResume);
      }
    }
  }
  if (refused) {
    // Its files go under the claim this resume holds.
    if (cancelled) finish_idle_cancel(rt, app, task_id, *cancelled, &*side_file_lock);
    return cannot_resume(*refused);
  }

  RunInputs in = transfer_inputs({.id = task_id,
                                  .repo_id = task.repo_id,
                                  .filename = task.filename,
                                  .part_dir = part_dir,
                                  .final_path = task.save_path,
                                  .sha256_expected = from->sha256_expected,
                                  .mirror_url = mirror_url,
                                  .token = token,
                                  .expected_size = task.total_size,
                                  .retry_limit = task.max_retries},
                                 app, rt, cancel, pause, std::move(*permit));
  in.side_file_lock = std::move(side_file_lock);
  Completion done;
  spawn_transfer(std::move(in), done);
  mark_downloading(rt, app, task_id, done);
  return {};
}

}  // namespace brisel::queue
