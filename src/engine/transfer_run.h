// The run of one transfer: its start (the task's state, its side-file lock, the resume offset),
// the request loop (each request, its answer's head, the streamed body, the retries and the
// signals), and its end. The parts of it that keep their own state have their own files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/body_writer.h"
#include "engine/current_waker.h"
#include "engine/engine.h"
#include "engine/folder_watch.h"
#include "engine/part_file.h"
#include "engine/progress_meter.h"
#include "engine/retry_budget.h"
#include "engine/run_events.h"
#include "engine/served_file.h"
#include "engine/stop_signals.h"
#include "engine/transfer_registry.h"
#include "models/side_file_lock.h"
#include "net/http_client.h"
#include "net/http_stream.h"

namespace brisel::engine {

// How the transfer phase ended.
enum class PhaseEnd { Complete, Handled, Failed };

class TransferRun {
 public:
  explicit TransferRun(RunInputs in);
  // Its parts keep references to its inputs and to one another.
  TransferRun(const TransferRun&) = delete;
  TransferRun& operator=(const TransferRun&) = delete;

  // Up to the end of the transfer phase; true when verification and completion follow.
  bool run();
  // Verification and completion.
  void complete();
  // The slot passed to the next waiting file on this thread, whose run follows this one there:
  // this run's completion can be handed on to it.
  bool can_hand_on() const { return can_hand_on_; }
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
  PhaseEnd stream_body(net::HttpStream& stream, bool& new_request);
  void on_piece(std::string_view piece, bool& stall_retry);
  // The body ended cleanly: the file is whole, or the rest is asked for.
  PhaseEnd body_ended(bool& new_request);
  // A retry of the stream, whose next request asks for the rest.
  PhaseEnd stream_again(RetryKind kind, const std::string& client_text, bool& new_request);
  Retry retry(RetryKind kind, const std::string& client_text, bool stream_level);
  // Acts on the signal set, if one is: true when the run has stopped for it.
  bool signal_handled();
  void cancel_handling();
  void pause_handling();
  // The process is leaving: everything received goes to disk and the side file records it,
  // so that the next start continues from here. The task's state is left as it is.
  void quit_handling() { body_.keep_for_quit(); }
  void fail(AppError e) { outcome_ = std::move(e); }
  // A checkpoint's flush that failed ends the run there: true when one has (the run's failure
  // is then set).
  bool flush_failed();
  // A write's failure becomes the run's; true when there is one, whether its bytes were lost
  // or reached the file before a checkpoint failed: either way the run stops.
  bool take_failure(WriteEnd w);
  // The answer brings the file from its first byte: what was received counts for nothing,
  // and the speed counts from there.
  void again_from_first_byte() {
    body_.count_from_zero();
    meter_.measure_from_zero();
  }

  RunInputs in_;
  RunEvents events_;
  StopSignals signals_;
  std::shared_ptr<CurrentWaker> waker_;
  ServedFile served_;
  FolderWatch folder_;
  BodyWriter body_;
  RetryBudget retries_;
  ProgressMeter meter_;
  std::string base_;
  std::string url_;
  std::optional<AppError> outcome_;
  bool can_hand_on_ = false;
  // Nothing of the file is on disk yet: its first run, with the side file it was registered with.
  bool fresh_ = false;
  // Counted among the transfers a quit waits for until its completion has run: until then the
  // file may be whole only in a file without a name.
  std::unique_ptr<ActiveTransfer> active_;
  std::optional<SideFileLock> side_file_lock_;
};

// Takes the completion that the run before this one on its thread handed on to this run, and
// runs it on a thread of its own, else here (see run_download).
void take_handed_completion();

}  // namespace brisel::engine
