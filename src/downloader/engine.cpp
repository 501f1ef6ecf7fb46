#include "downloader/engine.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "downloader/answer_head.h"
#include "downloader/checkpoints.h"
#include "downloader/held_targets.h"
#include "downloader/part_file.h"
#include "downloader/queue_journal.h"
#include "downloader/request_url.h"
#include "downloader/run_events.h"
#include "downloader/running_digest.h"
#include "downloader/task_table.h"
#include "downloader/transfer_registry.h"
#include "downloader/verify.h"
#include "models/part_meta.h"
#include "models/side_file_claim.h"
#include "net/http_client.h"
#include "net/hub_source.h"
#include "net/url_text.h"
#include "support/env.h"
#include "support/log.h"
#include "support/utf8.h"

namespace brisel::downloader {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

milliseconds EngineTiming::idle_timeout() {
  return env::scaled(milliseconds(60'000), env::Timing::Idle);
}
milliseconds EngineTiming::stall_window() {
  return env::scaled(milliseconds(30'000), env::Timing::Stall);
}
uint64_t EngineTiming::max_corrected_size(uint64_t expected) {
  const uint64_t slack = std::max<uint64_t>(expected, uint64_t{64} << 20);
  return expected > std::numeric_limits<uint64_t>::max() - slack
             ? std::numeric_limits<uint64_t>::max()
             : expected + slack;
}

milliseconds EngineTiming::backoff(uint32_t retry) {
  uint64_t secs = std::min<uint64_t>(uint64_t{1} << std::min<uint32_t>(retry, 4), 15);
  return env::scaled(milliseconds(secs * 1000), env::Timing::Backoff);
}

namespace {

// Paths on Linux are bytes; what is not UTF-8 is replaced so the side file stays valid text.
std::string lossy_text(const fs::path& p) {
  return utf8_lossy(p.string());
}

// The signals' way to the stream being waited on: a new stream per request, one holder per
// run. The callbacks may fire on any thread, also after the run has ended.
class CurrentWaker {
 public:
  void set(std::optional<net::Waker> w) {
    std::lock_guard lock(mu_);
    waker_ = std::move(w);
  }
  void wake() {
    std::lock_guard lock(mu_);
    if (waker_) waker_->wake();
    sleep_cv_.notify_all();
  }
  // The back-off sleep: ends early once `signalled` holds (the signals' callbacks call wake).
  template <class Pred>
  void sleep_for(milliseconds delay, Pred signalled) {
    std::unique_lock lock(mu_);
    sleep_cv_.wait_for(lock, delay, signalled);
  }

 private:
  std::mutex mu_;
  std::condition_variable sleep_cv_;
  std::optional<net::Waker> waker_;
};

// How the transfer phase ended.
enum class PhaseEnd { Complete, Handled, Failed };

void run_waiting_tail();

class Run {
 public:
  explicit Run(RunInputs in)
      : in_(std::move(in)),
        events_(in_.app, in_.runtime, in_.task_id),
        waker_(std::make_shared<CurrentWaker>()) {}

  // Up to the end of the transfer phase; true when verification and completion (tail) follow.
  bool run();
  void tail();
  // The next waiting file runs on this thread once this run has returned.
  bool next_here() const { return next_here_; }
  void end() {
    if (active_) active_->leave();
    claim_.reset();  // before `done`: a resume that waits for it finds the side file free
    if (in_.done) in_.done->finish();
  }

 private:
  enum class Retry { Again, Fail };
  enum class RetryKind { Network, RateLimited, Stream, Idle, Stall, BadPartial };

  // What a step of one request's handling leads to: the next step, a new request, or the end
  // of the transfer phase.
  enum class Step { Next, Again, Handled, Failed };

  // The run takes its task's side file for the whole run; false (the task failed) when another
  // process's transfer of it holds it.
  bool claim_side_file();
  PhaseEnd transfer_phase();
  net::Request next_request(bool ranged);
  // Sends the request and waits for the answer's head (the completion left by the run before
  // this one runs meanwhile).
  Step await_head(net::HttpStream& stream, EarlyPartFile& early_part);
  // The status and the range of the answer; from the file's start, its announced length.
  Step take_answer(const net::ResponseHead& head, bool ranged);
  bool take_announced_length(const net::ResponseHead& head);
  // A 206 to a resume that names another version than the one the held bytes are of: the
  // server did not honour If-Range, and the rest is of another file.
  bool other_version(const net::ResponseHead& head) const;
  // The file is received again from its first byte.
  void start_from_nothing(bool held_bytes);
  bool open_part_file();
  PhaseEnd stream_body(net::HttpStream& stream, bool& new_request);
  bool signal_handled();
  bool quitting() const { return in_.runtime.transfers->quitting.is_cancelled(); }
  bool stop_wanted() const {
    return in_.cancel.is_cancelled() || in_.pause.is_cancelled() || quitting();
  }
  void cancel_handling();
  void pause_handling();
  void quit_handling();
  PartMeta meta_at(uint64_t downloaded) const;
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
  std::shared_ptr<CurrentWaker> waker_;
  net::HttpClient client_;
  uint64_t offset_ = 0;
  // The size the side file records: the expected size, or the server's once it corrected it.
  uint64_t total_size_ = 0;
  uint32_t retries_ = 0;
  Clock::time_point mark_time_;
  uint64_t mark_offset_ = 0;
  Clock::time_point window_start_;
  uint64_t window_bytes_ = 0;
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
  // The version of the file the bytes held are of (see PartMeta::validator).
  std::optional<std::string> validator_;
  // Nothing of the file is on disk yet: its first run, with the side file it was registered with.
  bool fresh_ = false;
  // A side file of the task may be on disk: false only for a first run that has written none.
  bool side_file_ = true;
  std::unique_ptr<RunningDigest> digest_;
  Checkpoints checkpoints_;
  Clock::time_point checkpoint_time_;
  uint64_t checkpoint_bytes_ = 0;
  std::optional<SideFileClaim> claim_;
};

bool Run::claim_side_file() {
  // Patience for another process that only looks at the side file (its start-up, an import).
  claim_ = SideFileClaim::take(meta_path_for(in_.part_dir, in_.task_id), milliseconds(500));
  if (claim_) return true;
  // Its files are the other transfer's: nothing of them is touched.
  in_.slot.release();
  in_.runtime.queue_journals->settle(in_.task_id);
  std::string text = app_error_text(target_held(in_.final_path.string()));
  (void)set_task_state(in_.runtime, in_.task_id, DownloadState::failed(text),
                       TransitionCause::NetworkRetryExceeded);
  events_.push(DownloadEvent::failed(in_.task_id, text, 0, 0));
  return false;
}

bool Run::signal_handled() {
  if (in_.cancel.is_cancelled()) {
    cancel_handling();
    return true;
  }
  if (in_.pause.is_cancelled()) {
    pause_handling();
    return true;
  }
  if (quitting()) {
    quit_handling();
    return true;
  }
  return false;
}

PartMeta Run::meta_at(uint64_t downloaded) const {
  PartMeta meta = side_record(in_, total_size_, downloaded);
  meta.validator = validator_;
  return meta;
}

// The process is leaving: everything received goes to disk and the side file records it, so
// that the next start continues from here. The task's state is left as it is.
void Run::quit_handling() {
  checkpoints_.wait_idle();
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
  (void)save_part_meta(in_.part_dir, in_.task_id, meta_at(short_of_whole(offset_, total_size_)));
}

void Run::written() {
  const uint64_t on_disk = offset_ - buffer_.size();
  on_disk_ = on_disk;
  if (digest_) digest_->written_to(on_disk);
  auto now = Clock::now();
  if (on_disk > checkpoint_bytes_ && now - checkpoint_time_ >= EngineTiming::checkpoint_interval &&
      checkpoints_.start(*in_.runtime.executor, file_.fd(), in_.part_dir, in_.task_id,
                         meta_at(short_of_whole(on_disk, total_size_)))) {
    side_file_ = true;
    checkpoint_time_ = now;
    checkpoint_bytes_ = on_disk;
  }
}

bool Run::keep_file() {
  if (!file_.unnamed()) return true;
  if (auto err = file_.name(in_.part_path)) {
    fail(AppError::io(fmt::format("Failed to open part file: {}", *err)));
    return false;
  }
  return true;
}

bool Run::write(const char* data, size_t n, const char* failure_format) {
  if (!keep_file()) return false;
  if (auto err = file_.write_all(data, n)) {
    fail(AppError::io(fmt::format(fmt::runtime(failure_format), *err)));
    return false;
  }
  return true;
}

void Run::cancel_handling() {
  checkpoints_.wait_idle();
  buffer_.clear();  // the bytes still in memory are dropped
  file_.close();
  (void)set_task_state(in_.runtime, in_.task_id, DownloadState::cancelled(),
                       TransitionCause::UserCancel);
  in_.runtime.queue_journals->settle(in_.task_id);
  (void)remove_part_files(in_.part_dir, in_.task_id);
  events_.push(DownloadEvent::cancelled(in_.task_id, 0, 0));
}

void Run::pause_handling() {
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
  (void)save_part_meta(in_.part_dir, in_.task_id, meta_at(offset_));
  (void)set_task_state(in_.runtime, in_.task_id, DownloadState::paused(),
                       TransitionCause::UserPause);
  events_.push(DownloadEvent::paused(in_.task_id, offset_, 0, 0));
}

bool Run::flush_buffer(const char* failure_format) {
  if (buffer_.empty()) return true;
  if (!write(buffer_.data(), buffer_.size(), failure_format)) return false;
  buffer_.clear();
  written();
  return true;
}

Run::Retry Run::retry(RetryKind kind, const std::string& client_text, bool stream_level) {
  if (retries_ >= in_.retry_limit) {
    switch (kind) {
      case RetryKind::Network:
        fail(AppError::network(
            fmt::format("Download request failed after {} retries: {}", retries_, client_text)));
        break;
      case RetryKind::RateLimited:
        fail(AppError::rate_limited(fmt::format("Rate limited after {} retries", retries_)));
        break;
      case RetryKind::Stream:
        fail(AppError::network(
            fmt::format("Stream error after {} retries: {}", retries_, client_text)));
        break;
      case RetryKind::Idle:
        fail(AppError::network(fmt::format("Idle timeout after {} retries", retries_)));
        break;
      case RetryKind::BadPartial:
        fail(AppError::download_failed(
            fmt::format("Invalid partial answer after {} retries: {}", retries_, client_text)));
        break;
      case RetryKind::Stall:
        break;  // never comes here: the stall rule retries only below the limit
    }
    return Retry::Fail;
  }
  ++retries_;
  auto delay = EngineTiming::backoff(retries_);
  if (kind == RetryKind::Network)
    LOG_INFO(kEngineTarget, "Retrying download after network error", {"task_id", in_.task_id},
             {"retry", std::to_string(retries_)}, {"delay_ms", std::to_string(delay.count())});
  set_retry_count(in_.runtime, in_.task_id, retries_);
  if (stream_level) {
    // Everything received goes to the partial file, so the offset equals its length and the
    // next request asks for the rest.
    if (!flush_buffer("Final write error: {}")) return Retry::Fail;
    file_.close();
  }
  // A pause or cancel ends the wait; the caller's next step acts on it.
  waker_->sleep_for(delay, [this] { return stop_wanted(); });
  return Retry::Again;
}

void Run::on_piece(std::string_view piece, bool& stall_retry) {
  uint64_t n = piece.size();
  if (n > total_size_ || offset_ > total_size_ - n) {
    // Not one byte past the size the file has: a server that sends more (a body without a
    // length, or one longer than listed) would otherwise fill the disk.
    fail(AppError::download_failed(fmt::format(
        "Server sent more than the expected {} bytes (at least {})", total_size_,
        offset_ > std::numeric_limits<uint64_t>::max() - n ? std::numeric_limits<uint64_t>::max()
                                                           : offset_ + n)));
    return;
  }
  offset_ += n;
  if (buffer_.empty() && piece.size() >= EngineTiming::write_threshold) {
    // Same effect as appending and writing the buffer out, without the copy.
    if (!write(piece.data(), piece.size(), "Write error: {}")) return;
    written();
  } else {
    buffer_.append(piece);
    if (buffer_.size() >= EngineTiming::write_threshold && !flush_buffer("Write error: {}")) return;
  }
  window_bytes_ += n;

  auto now = Clock::now();
  auto elapsed = now > mark_time_ ? now - mark_time_ : Clock::duration::zero();
  uint64_t delta = offset_ >= mark_offset_ ? offset_ - mark_offset_ : 0;
  if (elapsed >= EngineTiming::progress_interval || delta >= EngineTiming::progress_step) {
    double secs = std::chrono::duration<double>(elapsed).count();
    uint64_t speed = 0;
    if (secs > 0) {
      double s = static_cast<double>(delta) / secs;
      speed = s >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max()
                                          : static_cast<uint64_t>(s);
    }
    std::optional<uint64_t> eta;
    if (speed > 0) eta = (in_.expected_size > offset_ ? in_.expected_size - offset_ : 0) / speed;
    events_.push(
        DownloadEvent::progress(in_.task_id, offset_, in_.expected_size, speed, eta, 0, 0));
    mark_time_ = now;
    mark_offset_ = offset_;
  }

  if (now - window_start_ >= EngineTiming::stall_window()) {
    if (window_bytes_ < EngineTiming::stall_threshold && retries_ < in_.retry_limit) {
      stall_retry = true;
    } else {
      window_start_ = now;
      window_bytes_ = 0;
    }
  }
}

PhaseEnd Run::stream_body(net::HttpStream& stream, bool& new_request) {
  using Kind = net::StreamEvent::Kind;
  bool stall = false;
  // Pieces are handled as they come off the socket. A signal that is set when a piece comes
  // wins over it: the piece is not counted, and the signal is acted on below.
  net::BodySink sink = [&](std::string_view piece) {
    if (outcome_ || stall || stop_wanted()) return true;
    on_piece(piece, stall);
    return true;
  };
  for (;;) {
    auto deadline = Clock::now() + EngineTiming::idle_timeout();
    net::StreamEvent ev;
    do {
      if (signal_handled()) return PhaseEnd::Handled;
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      ev = stream.next(std::max(left, milliseconds(0)), sink);
    } while (ev.kind == Kind::Woken);
    // A signal wins over a failure that came with it (cancel, pause, then the data's outcome).
    if (signal_handled()) return PhaseEnd::Handled;
    if (outcome_) return PhaseEnd::Failed;
    if (stall) {
      if (retry(RetryKind::Stall, {}, true) == Retry::Fail) return PhaseEnd::Failed;
      new_request = true;
      return PhaseEnd::Complete;
    }
    switch (ev.kind) {
      case Kind::Data:
      case Kind::Head:
      case Kind::Woken:
        break;
      case Kind::End:
        if (offset_ < total_size_) {
          // The body ended cleanly short of the file (a length announced short, a chunked
          // body ended early): what arrived is kept, and the rest is asked for.
          if (retry(RetryKind::Stream,
                    fmt::format("the answer ended at {} of {} bytes", offset_, total_size_),
                    true) == Retry::Fail)
            return PhaseEnd::Failed;
          new_request = true;
          return PhaseEnd::Complete;
        }
        if (file_.unnamed()) {
          // The whole body is here: it goes to the unnamed file, to be named at its final path.
          if (auto err = file_.write_all(buffer_.data(), buffer_.size())) {
            fail(AppError::io(fmt::format("Final write error: {}", *err)));
            return PhaseEnd::Failed;
          }
          buffer_.clear();
          return PhaseEnd::Complete;
        }
        if (!flush_buffer("Final write error: {}")) return PhaseEnd::Failed;
        return PhaseEnd::Complete;
      case Kind::Failed:
        if (retry(RetryKind::Stream, stream.error().text, true) == Retry::Fail)
          return PhaseEnd::Failed;
        new_request = true;
        return PhaseEnd::Complete;
      case Kind::TimedOut:
        if (retry(RetryKind::Idle, {}, true) == Retry::Fail) return PhaseEnd::Failed;
        new_request = true;
        return PhaseEnd::Complete;
    }
  }
}

net::Request Run::next_request(bool ranged) {
  RequestTarget target = request_target(base_, in_.repo_id, in_.filename);
  url_ = std::move(target.url);
  net::Request request = net::Request::get(url_);
  request.origin = std::move(target.origin);
  if (ranged) {
    request.header("Range", fmt::format("bytes={}-", offset_));
    // The rest only of the version held; another version comes whole (a 200).
    if (validator_) request.header("If-Range", *validator_);
  }
  if (in_.token) request.header("Authorization", fmt::format("Bearer {}", *in_.token));
  return request;
}

Run::Step Run::await_head(net::HttpStream& stream, EarlyPartFile& early_part) {
  using Kind = net::StreamEvent::Kind;
  // No body byte is taken before the head: the sink only exists in stream_body.
  net::BodySink early = [](std::string_view) { return true; };
  // The request goes out; the completion of the file before this one runs while it is
  // answered.
  const auto deadline = Clock::now() + EngineTiming::idle_timeout();
  net::StreamEvent ev = stream.next(milliseconds(0), early);
  run_waiting_tail();
  // A new file's partial file is made while the server answers, rather than after.
  if (fresh_) {
    fresh_ = false;
    // A file with a digest to check is hashed from its partial file as it is written.
    early_part.make(in_.final_path.parent_path(), !in_.sha256_expected);
  }
  // The call above waited for nothing: its time-out is not the answer's.
  while (ev.kind == Kind::Woken || (ev.kind == Kind::TimedOut && Clock::now() < deadline)) {
    if (signal_handled()) return Step::Handled;
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    ev = stream.next(std::max(left, milliseconds(0)), early);
  }
  if (signal_handled()) return Step::Handled;
  if (ev.kind == Kind::Head) return Step::Next;
  // No response head: a failure to send or receive it, or no answer within the idle timeout
  // (which would otherwise hold the slot forever).
  std::string text = ev.kind == Kind::Failed
                         ? stream.error().text
                         : fmt::format("request to {} failed: timed out waiting for the response",
                                       net::without_userinfo(url_));
  return retry(RetryKind::Network, text, false) == Retry::Fail ? Step::Failed : Step::Again;
}

Run::Step Run::take_answer(const net::ResponseHead& head, bool ranged) {
  const long status = head.status;
  if (status == 429)
    return retry(RetryKind::RateLimited, {}, false) == Retry::Fail ? Step::Failed : Step::Again;
  if (status == 401 || status == 403 || status == 404) {
    fail(AppError::repo_not_found(
        fmt::format("Download failed: HTTP {} for {}", status, net::without_userinfo(url_))));
    return Step::Failed;
  }
  const bool held_bytes = offset_ != 0 || checkpoint_bytes_ != 0;
  if (status == 200) {
    // The server ignored the range: the whole file comes again, and the speed counts from
    // its start.
    offset_ = 0;
    mark_offset_ = 0;
  } else if (status != 206) {
    fail(AppError::network(fmt::format("Unexpected HTTP status {}", status)));
    return Step::Failed;
  } else if (auto fault = partial_answer_fault(head, ranged, offset_, total_size_)) {
    return retry(RetryKind::BadPartial, *fault, false) == Retry::Fail ? Step::Failed : Step::Again;
  } else if (ranged && other_version(head)) {
    LOG_INFO(kEngineTarget, "The file changed on the server; downloading it again",
             {"task_id", in_.task_id});
    offset_ = 0;
    mark_offset_ = 0;
    validator_.reset();
    start_from_nothing(held_bytes);
    return Step::Again;
  }
  if (offset_ == 0) {
    if (!take_announced_length(head)) return Step::Failed;
    // The version these bytes are of; the same answer to a resume (its 206) keeps it.
    validator_ = file_validator(head);
    start_from_nothing(held_bytes);
  }
  return Step::Next;
}

bool Run::other_version(const net::ResponseHead& head) const {
  if (!validator_) return false;
  auto now = file_validator(head);
  // Compared only with a value of the same kind: an answer may name its version both ways.
  return now && now->starts_with('"') == validator_->starts_with('"') && *now != *validator_;
}

bool Run::take_announced_length(const net::ResponseHead& head) {
  auto cl = head.headers.get("Content-Length");
  if (!cl) return true;
  auto len = parse_content_length(std::string(*cl));
  if (!len) return true;
  // Without a digest, a size the batch gave is all that tells the file listed from another: a
  // server (or the host it redirects to) that announces a different one is not serving it.
  // Otherwise the announced length is taken, within a bound (a file far larger than the one
  // asked for is not what the user chose to store), but never below the size asked for.
  const bool listed_size_holds = in_.expected_size != 0 && !in_.sha256_expected;
  if ((listed_size_holds && *len != in_.expected_size) || *len < in_.expected_size ||
      *len > EngineTiming::max_corrected_size(in_.expected_size)) {
    fail(AppError::download_failed(
        fmt::format("Server announced {} bytes for a file of {} bytes", *len, in_.expected_size)));
    return false;
  }
  // The task's record holds total_size_ already: the same length needs no change to it.
  if (*len != total_size_ && set_total_size(in_.runtime, in_.task_id, *len)) total_size_ = *len;
  return true;
}

void Run::start_from_nothing(bool held_bytes) {
  if (held_bytes) {
    // The side file must not go on claiming the bytes that the partial file's truncation
    // takes away.
    checkpoints_.wait_idle();
    side_file_ = true;
    (void)save_part_meta(in_.part_dir, in_.task_id, meta_at(0));
    checkpoint_bytes_ = 0;
  }
  on_disk_ = 0;
  if (digest_) digest_->restart();
}

bool Run::open_part_file() {
  if (auto err = file_.open(in_.part_path, offset_)) {
    fail(AppError::io(fmt::format("Failed to open part file: {}", *err)));
    return false;
  }
  return true;
}

PhaseEnd Run::transfer_phase() {
  mark_time_ = window_start_ = Clock::now();
  mark_offset_ = offset_;
  if (signal_handled()) return PhaseEnd::Handled;
  // Every byte of the resume offset is already there: nothing to ask for (a range from the end
  // would be refused). Only before the first request: after a retry the server's file may be
  // larger than expected, and its end is learnt from the stream.
  if (offset_ != 0 && offset_ == in_.expected_size) return PhaseEnd::Complete;
  for (;;) {
    if (signal_handled()) return PhaseEnd::Handled;
    const bool ranged = offset_ != 0;
    net::HttpStream stream = client_.open(next_request(ranged));
    waker_->set(stream.waker());
    EarlyPartFile early_part(file_, in_.part_path);
    Step step = await_head(stream, early_part);
    if (step == Step::Next) step = take_answer(stream.head(), ranged);
    switch (step) {
      case Step::Next:
        break;
      case Step::Again:
        continue;
      case Step::Handled:
        return PhaseEnd::Handled;
      case Step::Failed:
        return PhaseEnd::Failed;
    }
    if (!early_part.made() && !open_part_file()) return PhaseEnd::Failed;
    early_part.keep();
    bool new_request = false;
    PhaseEnd end = stream_body(stream, new_request);
    waker_->set(std::nullopt);
    if (end != PhaseEnd::Complete || !new_request) return end;
    file_.close();
  }
}

bool Run::run() {
  active_ = std::make_unique<ActiveTransfer>(*in_.runtime.transfers);
  ActiveTransfer& active = *active_;
  if (!active.counted()) {
    in_.slot.release();
    return false;
  }
  client_ = in_.runtime.client();
  total_size_ = in_.expected_size;
  uint64_t epoch = 0;
  if (auto r = set_task_state(in_.runtime, in_.task_id, DownloadState::downloading(),
                              TransitionCause::DownloadCompleted, &epoch);
      !r) {
    // A pause or cancel that came before the transfer could start is still honoured (the
    // partial data of a paused task must not be thrown away).
    if (in_.cancel.is_cancelled() || in_.pause.is_cancelled()) {
      offset_ = 0;
      if (auto meta = load_part_meta(in_.part_dir, in_.task_id); meta && *meta) {
        offset_ = (*meta)->downloaded_bytes;
        validator_ = (*meta)->validator;
      }
      signal_handled();
      in_.slot.release();
      return false;
    }
    LOG_ERROR(kEngineTarget, "Failed to transition to Downloading", {"task_id", in_.task_id},
              {"error", app_error_text(r.error())});
    in_.runtime.queue_journals->settle(in_.task_id);
    (void)remove_part_files(in_.part_dir, in_.task_id);
    in_.slot.release();
    return false;
  }
  if (!claim_side_file()) return false;

  // Resume offset: only when the side file and the partial file agree. A partial file longer
  // than its side file says is what a crash leaves behind (side files are written every few
  // seconds while the transfer runs): what the side file claims was on disk before it was
  // written, the rest is cut off.
  offset_ = 0;
  // A task whose only transition so far is the one above has had no run that could have
  // changed the side file written at its registration.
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
      validator_ = m.validator;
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

  auto wake = [w = waker_] { w->wake(); };
  uint64_t s_cancel = in_.cancel.subscribe(wake);
  uint64_t s_pause = in_.pause.subscribe(wake);
  uint64_t s_quit = in_.runtime.transfers->quitting.subscribe(wake);
  PhaseEnd end = transfer_phase();
  if (in_.after_transfer_phase) in_.after_transfer_phase();
  in_.cancel.unsubscribe(s_cancel);
  in_.pause.unsubscribe(s_pause);
  in_.runtime.transfers->quitting.unsubscribe(s_quit);
  checkpoints_.wait_idle();
  // A whole body in an unnamed file stays open until it is named at its final path.
  if (end != PhaseEnd::Complete || !file_.unnamed()) file_.close();

  if (end == PhaseEnd::Complete && (in_.cancel.is_cancelled() || in_.pause.is_cancelled())) {
    // A signal that landed after the last wait is honoured, not lost. (A quit is not: the
    // file is whole, and finishing it is the best use of the time left.)
    if (signal_handled()) end = PhaseEnd::Handled;
  }
  if (end != PhaseEnd::Complete || in_.sha256_expected) active.leave();
  // What is left after the slot is short unless a digest is to be finished: the next waiting
  // file may then start on this thread once this run is over, without waking another one.
  if (end == PhaseEnd::Complete && in_.sha256_expected)
    in_.slot.release();
  else
    next_here_ = in_.slot.release_here();

  if (end == PhaseEnd::Failed) {
    keep_or_drop_partial();
    std::string text = app_error_text(*outcome_);
    (void)set_task_state(in_.runtime, in_.task_id, DownloadState::failed(text),
                         TransitionCause::NetworkRetryExceeded);
    events_.push(DownloadEvent::failed(in_.task_id, text, 0, 0));
    return false;
  }
  return end != PhaseEnd::Handled;
}

void Run::tail() {
  // A cancel or pause that came while the tail waited for the next run is honoured.
  if ((in_.cancel.is_cancelled() || in_.pause.is_cancelled()) && signal_handled()) return;
  uint64_t epoch = 0;
  auto r = set_task_state(in_.runtime, in_.task_id, DownloadState::verifying(),
                          TransitionCause::DownloadCompleted, &epoch);
  if (!r && in_.pause.is_cancelled()) {
    // The pause command moved the task to Paused between the check above and this step.
    pause_handling();
    return;
  }
  if (r)
    events_.push(DownloadEvent::verifying(in_.task_id, 0, 0), epoch);
  else
    events_.push(DownloadEvent::verifying(in_.task_id, 0, 0));
  verify_and_complete(in_, events_, digest_.get(), file_.unnamed() ? file_.fd() : -1, side_file_);
}

void Run::keep_or_drop_partial() {
  const fs::path meta_path = meta_path_for(in_.part_dir, in_.task_id);
  struct stat st;
  if (file_length(in_.part_path) && ::stat(meta_path.c_str(), &st) != 0) {
    // No side file stands for the partial file (a first run's, recorded only in its batch's
    // journal): one now claims what is known to be on disk.
    const uint64_t held = sync_file(in_.part_path) ? on_disk_ : checkpoint_bytes_;
    (void)save_part_meta(in_.part_dir, in_.task_id, meta_at(short_of_whole(held, total_size_)));
  }
  // The journal's record becomes the side file, unless the task has one now.
  in_.runtime.queue_journals->keep_as_side_file(in_.task_id, in_.part_dir, meta_at(0));
  if (::stat(meta_path.c_str(), &st) == 0 || !file_length(in_.part_path)) return;
  // Nothing could be written (a full disk): the bytes could never be resumed, and they would
  // keep the space a retry needs.
  LOG_WARN(kEngineTarget, "Removing a partial file that no side file can record",
           {"task_id", in_.task_id}, {"path", in_.part_path.string()});
  (void)::unlink(in_.part_path.c_str());
}

// The completion of the run before this one on its thread, when it was left for this run
// (see run_download).
void run_waiting_tail() {
  if (HandOver* hand_over = HandOver::here())
    if (auto tail = hand_over->take()) tail();
}

}  // namespace

PartMeta side_record(const RunInputs& in, uint64_t total_size, uint64_t downloaded) {
  PartMeta meta;
  meta.schema_version = 1;
  meta.downloaded_bytes = downloaded;
  meta.total_size = total_size;
  meta.final_path = lossy_text(in.final_path);
  meta.part_path = lossy_text(in.part_path);
  meta.sha256_expected = in.sha256_expected;
  meta.repo_id = in.repo_id;
  meta.filename = in.filename;
  return meta;
}

void run_download(RunInputs in) {
  DownloadRuntime rt = in.runtime;
  {
    auto run = std::make_shared<Run>(std::move(in));
    const bool tail = run->run();
    run_waiting_tail();  // the last run's, when this one sent no request
    // The slot's next run takes the completion once its request is out; should it not get
    // there, the completion runs right after it.
    HandOver* hand_over = tail && run->next_here() ? HandOver::here() : nullptr;
    if (hand_over) {
      hand_over->leave([run] {
        run->tail();
        run->end();
      });
    } else {
      if (tail) run->tail();
      run->end();
    }
  }
  // The last transfer of a burst has ended: the memory that its transfers and the tasks'
  // registration used (scattered between the records that stay) goes back to the system.
  if (rt.download_slots->available() == DownloadRuntime::kDownloadSlots &&
      rt.download_slots->waiting() == 0) {
    // One trim at a time: where nothing else has used the C library's allocator yet (under
    // AddressSanitizer, which has its own), the first trim sets it up, and a second one that
    // came meanwhile would read it half made.
    static std::mutex trimming;
    std::lock_guard lock(trimming);
    ::malloc_trim(0);
  }
}

}  // namespace brisel::downloader
