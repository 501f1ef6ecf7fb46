#include "engine/transfer_run.h"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "engine/request_url.h"
#include "engine/task_table.h"
#include "engine/verify.h"
#include "hub/hub_source.h"
#include "net/url_text.h"
#include "support/log.h"

namespace brisel::engine {

using std::chrono::milliseconds;
using Clock = TransferClock;

TransferRun::TransferRun(RunInputs in)
    : in_(std::move(in)),
      events_(in_.app, in_.runtime, in_.task_id),
      signals_(in_.cancel, in_.pause, in_.runtime.transfers->quitting),
      waker_(std::make_shared<CurrentWaker>()),
      served_(in_),
      folder_(in_.part_dir),
      body_(in_, served_, folder_, [w = waker_] { w->wake(); }),
      retries_(in_.retry_limit) {}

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
      body_.count_held(0);
      if (auto meta = load_part_meta(in_.part_dir, in_.task_id); meta && *meta) {
        body_.count_held((*meta)->downloaded_bytes);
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
  uint64_t offset = 0;
  // A task whose only transition so far is the one to Downloading has had no run that could
  // have changed the side file written at its registration.
  const bool untouched = in_.first_run && epoch == 1u;
  fresh_ = untouched;
  auto meta = untouched ? Expected<std::optional<PartMeta>, AppError>(std::nullopt)
                        : load_part_meta(in_.part_dir, in_.task_id);
  if (meta && *meta) {
    const PartMeta& m = **meta;
    auto len = file_length(in_.part_path);
    if (m.total_size == in_.expected_size && len && *len >= m.downloaded_bytes &&
        (*len == m.downloaded_bytes ||
         ::truncate(in_.part_path.c_str(), static_cast<off_t>(m.downloaded_bytes)) == 0)) {
      offset = m.downloaded_bytes;
      served_.held_version(m.validator);
    }
  }
  base_ = net::source_base(in_.mirror_url);
  body_.start_transfer(offset, !untouched);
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
  body_.phase_ended(end == PhaseEnd::Complete);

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
    can_hand_on_ = in_.slot.release_here();

  if (end == PhaseEnd::Failed) {
    if (folder_.gone())
      in_.runtime.queue->settle(in_.task_id);  // nothing goes into a folder that took its place
    else
      body_.keep_or_drop_partial();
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

PhaseEnd TransferRun::transfer_phase() {
  meter_.start(body_.received(), Clock::now());
  if (signal_handled()) return PhaseEnd::Handled;
  // Every byte of the resume offset is already there: nothing to ask for (a range from the end
  // would be refused). Only before the first request: after a retry the server's file may be
  // larger than expected, and its end is learnt from the stream.
  if (body_.received() != 0 && body_.received() == in_.expected_size) return PhaseEnd::Complete;
  for (;;) {
    if (signal_handled()) return PhaseEnd::Handled;
    if (flush_failed()) return PhaseEnd::Failed;
    // A retry asks for nothing once the save folder has moved, however long its back-off was
    // or whether a checkpoint came due: the rest would go to a partial file made anew there.
    if (auto e = body_.check_folder()) {
      fail(std::move(*e));
      return PhaseEnd::Failed;
    }
    const bool ranged = body_.received() != 0;
    // Each attempt takes the shared client in place now: a proxy changed while the transfer
    // ran, or waited to retry, serves its next request.
    net::HttpStream stream = in_.runtime.client().open(next_request(ranged));
    waker_->set(stream.waker());
    EarlyPartFile early_part = body_.early_file();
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
    if (!early_part.made()) {
      if (auto e = body_.open()) {
        fail(std::move(*e));
        return PhaseEnd::Failed;
      }
    }
    early_part.keep();
    bool new_request = false;
    PhaseEnd end = stream_body(stream, new_request);
    waker_->set(std::nullopt);
    if (end != PhaseEnd::Complete || !new_request) return end;
    body_.close();
  }
}

net::Request TransferRun::next_request(bool ranged) {
  RequestTarget target = request_target(base_, in_.repo_id, in_.filename);
  url_ = std::move(target.url);
  net::Request request = net::Request::get(url_);
  request.origin = std::move(target.origin);
  if (ranged) {
    request.header("Range", fmt::format("bytes={}-", body_.received()));
    // The rest only of the version held; another version comes whole (a 200).
    // With a weak tag none is sent: the 206's own is compared (ServedFile::check).
    if (auto v = served_.if_range()) request.header("If-Range", *v);
  }
  if (in_.token) request.header("Authorization", fmt::format("Bearer {}", *in_.token));
  return request;
}

TransferRun::Step TransferRun::await_head(net::HttpStream& stream, EarlyPartFile& early_part) {
  using Kind = net::StreamEvent::Kind;
  // No body byte is taken before the head: the sink only exists in stream_body.
  net::BodySink early = [](std::string_view) { return true; };
  // The request goes out; the completion of the file before this one is handed on (to a thread
  // of its own, or run here) while it is answered.
  const auto deadline = Clock::now() + EngineTiming::idle_timeout();
  net::StreamEvent ev = stream.next(milliseconds(0), early);
  take_handed_completion();
  // A new file's partial file is made while the server answers, rather than after.
  if (fresh_) {
    fresh_ = false;
    // A file with a digest to check is hashed from its partial file as it is written.
    early_part.make(in_.final_path.parent_path(), !in_.sha256_expected);
  }
  // The call above waited for nothing: its time-out is not the answer's.
  while (ev.kind == Kind::Woken || (ev.kind == Kind::TimedOut && Clock::now() < deadline)) {
    if (signal_handled()) return Step::Handled;
    if (flush_failed()) return Step::Failed;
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

TransferRun::Step TransferRun::take_answer(const net::ResponseHead& head, bool ranged) {
  using Kind = AnswerVerdict::Kind;
  AnswerVerdict verdict = served_.check(head, ranged, body_.received(), url_);
  const bool held_bytes = body_.holds_bytes();
  switch (verdict.kind) {
    case Kind::RateLimited:
      return retry(RetryKind::RateLimited, {}, false) == Retry::Fail ? Step::Failed : Step::Again;
    case Kind::BadPartial:
      return retry(RetryKind::BadPartial, verdict.fault, false) == Retry::Fail ? Step::Failed
                                                                               : Step::Again;
    case Kind::Refused:
      fail(std::move(*verdict.error));
      return Step::Failed;
    case Kind::OtherVersion:
      LOG_INFO(kEngineTarget, "The file changed on the server; downloading it again",
               {"task_id", in_.task_id});
      again_from_first_byte();
      served_.forget_version();
      body_.restart_file(held_bytes);
      return Step::Again;
    case Kind::Whole:
      // The server ignored the range: the whole file comes again, and the speed counts from
      // its start.
      again_from_first_byte();
      break;
    case Kind::Rest:
      break;
  }
  if (body_.received() == 0) {
    if (auto e = served_.take_first_answer(head)) {
      fail(std::move(*e));
      return Step::Failed;
    }
    body_.restart_file(held_bytes);
  }
  return Step::Next;
}

PhaseEnd TransferRun::stream_body(net::HttpStream& stream, bool& new_request) {
  using Kind = net::StreamEvent::Kind;
  bool stall = false;
  // Pieces are handled as they come off the socket. A signal that is set when a piece comes
  // wins over it: the piece is not counted, and the signal is acted on below.
  net::BodySink sink = [&](std::string_view piece) {
    if (outcome_ || stall || signals_.any()) return true;
    on_piece(piece, stall);
    return true;
  };
  for (;;) {
    auto deadline = Clock::now() + EngineTiming::idle_timeout();
    net::StreamEvent ev;
    do {
      if (signal_handled()) return PhaseEnd::Handled;
      if (flush_failed()) return PhaseEnd::Failed;
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      ev = stream.next(std::max(left, milliseconds(0)), sink);
    } while (ev.kind == Kind::Woken);
    // A signal wins over a failure that came with it (cancel, pause, then the data's outcome).
    if (signal_handled()) return PhaseEnd::Handled;
    if (outcome_ || flush_failed()) return PhaseEnd::Failed;
    if (stall) return stream_again(RetryKind::Stall, {}, new_request);
    switch (ev.kind) {
      case Kind::Data:
      case Kind::Head:
      case Kind::Woken:
        break;
      case Kind::End:
        return body_ended(new_request);
      case Kind::Failed:
        return stream_again(RetryKind::Stream, stream.error().text, new_request);
      case Kind::TimedOut:
        return stream_again(RetryKind::Idle, {}, new_request);
    }
  }
}

void TransferRun::on_piece(std::string_view piece, bool& stall_retry) {
  if (take_failure(body_.append(piece))) return;
  const uint64_t received = body_.received();
  auto now = Clock::now();
  if (auto p = meter_.on_bytes(piece.size(), received, in_.expected_size, now))
    events_.push(
        DownloadEvent::progress(in_.task_id, received, in_.expected_size, p->speed, p->eta, 0, 0));
  if (meter_.stalled(now, retries_.any_left())) stall_retry = true;
}

PhaseEnd TransferRun::body_ended(bool& new_request) {
  if (body_.received() < served_.total_size()) {
    // The body ended cleanly short of the file (a length announced short, a chunked body ended
    // early): what arrived is kept, and the rest is asked for.
    return stream_again(
        RetryKind::Stream,
        fmt::format("the answer ended at {} of {} bytes", body_.received(), served_.total_size()),
        new_request);
  }
  // A checkpoint's failure once every byte is in the file is the completion's to act on: it checks
  // the folder, and the flushes, before the file is named.
  WriteEnd end = body_.finish();
  const bool bytes_lost = end.bytes_lost;
  (void)take_failure(std::move(end));
  return bytes_lost ? PhaseEnd::Failed : PhaseEnd::Complete;
}

PhaseEnd TransferRun::stream_again(RetryKind kind, const std::string& client_text,
                                   bool& new_request) {
  if (retry(kind, client_text, true) == Retry::Fail) return PhaseEnd::Failed;
  new_request = true;
  return PhaseEnd::Complete;
}

TransferRun::Retry TransferRun::retry(RetryKind kind, const std::string& client_text,
                                      bool stream_level) {
  if (!retries_.any_left()) {
    if (auto e = retries_.used_up(kind, client_text)) fail(std::move(*e));
    return Retry::Fail;
  }
  auto delay = retries_.take();
  if (kind == RetryKind::Network)
    LOG_INFO(kEngineTarget, "Retrying download after network error", {"task_id", in_.task_id},
             {"retry", std::to_string(retries_.count())},
             {"delay_ms", std::to_string(delay.count())});
  set_retry_count(in_.runtime, in_.task_id, retries_.count());
  if (stream_level) {
    // Everything received goes to the partial file, so the offset equals its length and the
    // next request asks for the rest. A checkpoint that fails here (the folder moved, a flush
    // failed) ends the run: the next request would open its partial file anew, in a folder
    // that may have taken the save folder's place.
    if (take_failure(body_.flush("Final write error: {}"))) return Retry::Fail;
    body_.close();
  }
  // A pause, a cancel or a failed flush ends the wait; the caller's next step acts on it.
  waker_->sleep_for(delay, [this] { return signals_.any() || body_.flush_error(); });
  return Retry::Again;
}

bool TransferRun::flush_failed() {
  const std::error_code ec = body_.flush_error();
  if (!ec) return false;
  if (!outcome_) fail(BodyWriter::flush_failure(ec));
  return true;
}

bool TransferRun::take_failure(WriteEnd w) {
  if (!w.failure) return false;
  fail(std::move(*w.failure));
  return true;
}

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
  body_.drop();
  (void)set_task_state(in_.runtime, in_.task_id, DownloadState::cancelled(),
                       TransitionCause::UserCancel);
  in_.runtime.queue->settle(in_.task_id);
  (void)remove_part_files(in_.part_dir, in_.task_id);
  events_.push(DownloadEvent::cancelled(in_.task_id, 0, 0));
}

void TransferRun::pause_handling() {
  body_.keep_for_pause();
  // Nothing more is written: once "paused" is out, another process may take the download.
  side_file_lock_.reset();
  (void)set_task_state(in_.runtime, in_.task_id, DownloadState::paused(),
                       TransitionCause::UserPause);
  events_.push(DownloadEvent::paused(in_.task_id, body_.received(), 0, 0));
}

void TransferRun::complete() {
  // A cancel or pause that came while the completion waited for the next run is honoured.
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
  verify_and_complete(in_, events_, served_.held_record(body_.received()), body_.digest(),
                      body_.unnamed_fd(), body_.side_file(), body_.flush_error());
}

}  // namespace brisel::engine
