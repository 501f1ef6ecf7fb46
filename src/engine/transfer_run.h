// The run of one transfer, shared by the engine's steps: the request and its answer's head, the
// streamed body, the signals (pause, cancel, quit), and the run's start and end.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "engine/checkpoints.h"
#include "engine/current_waker.h"
#include "engine/engine.h"
#include "engine/folder_watch.h"
#include "engine/part_file.h"
#include "engine/progress_meter.h"
#include "engine/retry_budget.h"
#include "engine/run_events.h"
#include "engine/running_digest.h"
#include "engine/served_file.h"
#include "engine/stop_signals.h"
#include "engine/transfer_registry.h"
#include "models/part_meta.h"
#include "models/side_file_lock.h"
#include "net/http_client.h"
#include "net/http_stream.h"

namespace brisel::engine {

// How the transfer phase ended.
enum class PhaseEnd { Complete, Handled, Failed };

class TransferRun {
 public:
  explicit TransferRun(RunInputs in)
      : in_(std::move(in)),
        events_(in_.app, in_.runtime, in_.task_id),
        signals_(in_.cancel, in_.pause, in_.runtime.transfers->quitting),
        waker_(std::make_shared<CurrentWaker>()),
        served_(in_),
        retries_(in_.retry_limit),
        folder_(in_.part_dir) {}

  // Up to the end of the transfer phase; true when verification and completion (tail) follow.
  bool run();
  void tail();
  // The next waiting file runs on this thread once this run has returned.
  bool next_here() const { return next_here_; }
  void end() {
    if (active_) active_->leave();
    side_file_lock_.reset();  // before `done`: a resume that waits for it finds the side file free
    if (in_.done) in_.done->finish();
  }

 private:
  enum class Retry { Again, Fail };

  // What a step of one request's handling leads to: the next step, a new request, or the end
  // of the transfer phase.
  enum class Step { Next, Again, Handled, Failed };

  // The run takes its task's side file for the whole run; false (the task failed) when another
  // process's transfer of it holds it.
  bool lock_side_file();
  // The task moves to Downloading and its side file is taken; false when the run ends there.
  bool begin(uint64_t& epoch);
  // Where the transfer starts: the resume offset and the bytes already hashed.
  void take_resume_offset(uint64_t epoch);
  // The transfer phase with the signals' callbacks waking the stream waited on.
  PhaseEnd watched_phase();
  // The slot, a late signal and a failure, once the transfer phase has ended.
  bool after_phase(PhaseEnd end);
  PhaseEnd transfer_phase();
  net::Request next_request(bool ranged);
  // Sends the request and waits for the answer's head (the completion left by the run before
  // this one runs meanwhile).
  Step await_head(net::HttpStream& stream, EarlyPartFile& early_part);
  // The status and the range of the answer; from the file's start, its announced length.
  Step take_answer(const net::ResponseHead& head, bool ranged);
  // The file is received again from its first byte.
  void start_from_nothing(bool held_bytes);
  bool open_part_file();
  PhaseEnd stream_body(net::HttpStream& stream, bool& new_request);
  // The body ended cleanly: the file is whole, or the rest is asked for.
  PhaseEnd body_ended(bool& new_request);
  // A retry of the stream, whose next request asks for the rest.
  PhaseEnd stream_again(RetryKind kind, const std::string& client_text, bool& new_request);
  // Acts on the signal set, if one is: true when the run has stopped for it.
  bool signal_handled();
  void cancel_handling();
  void pause_handling();
  void quit_handling();
  // After the file received bytes: the digest may read them, a checkpoint may record them.
  void written();
  bool write(const char* data, size_t n, const char* failure_format);
  Retry retry(RetryKind kind, const std::string& client_text, bool stream_level);
  bool flush_buffer(const char* failure_format);
  // Gives an unnamed file its partial-file name, so that what it holds outlasts the run.
  bool keep_file();
  void on_piece(std::string_view piece, bool& stall_retry);
  void fail(AppError e) { outcome_ = std::move(e); }
  // After a failure: the partial file's bytes stay only with a side file that can bring them
  // back; otherwise they go, rather than keep the space a retry needs.
  void keep_or_drop_partial();

  RunInputs in_;
  RunEvents events_;
  StopSignals signals_;
  std::shared_ptr<CurrentWaker> waker_;
  ServedFile served_;
  uint64_t offset_ = 0;
  RetryBudget retries_;
  ProgressMeter meter_;
  std::string base_;
  std::string url_;
  std::string buffer_;
  PartFile file_;
  std::optional<AppError> outcome_;
  bool next_here_ = false;
  // Counted among the transfers a quit waits for until the tail has run: until then the file
  // may be whole only in a file without a name.
  std::unique_ptr<ActiveTransfer> active_;
  // The bytes written to the partial file (those still in the buffer aside).
  uint64_t on_disk_ = 0;
  // Nothing of the file is on disk yet: its first run, with the side file it was registered with.
  bool fresh_ = false;
  // A side file of the task may be on disk: false only for a first run that has written none.
  bool side_file_ = true;
  std::unique_ptr<RunningDigest> digest_;
  Checkpoints checkpoints_;
  TransferClock::time_point checkpoint_time_;
  uint64_t checkpoint_bytes_ = 0;
  std::optional<SideFileLock> side_file_lock_;
  FolderWatch folder_;
};

// The completion of the run before this one on its thread, when it was left for this run
// (see run_download).
void run_waiting_tail();

}  // namespace brisel::engine
