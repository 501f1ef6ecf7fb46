#include "engine/transfer_run.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/answer_head.h"
#include "engine/request_url.h"
#include "engine/task_table.h"
#include "net/url_text.h"
#include "support/log.h"

namespace brisel::engine {

using std::chrono::milliseconds;
using Clock = TransferClock;

net::Request TransferRun::next_request(bool ranged) {
  RequestTarget target = request_target(base_, in_.repo_id, in_.filename);
  url_ = std::move(target.url);
  net::Request request = net::Request::get(url_);
  request.origin = std::move(target.origin);
  if (ranged) {
    request.header("Range", fmt::format("bytes={}-", offset_));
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

TransferRun::Step TransferRun::take_answer(const net::ResponseHead& head, bool ranged) {
  using Kind = AnswerVerdict::Kind;
  AnswerVerdict verdict = served_.check(head, ranged, offset_, url_);
  const bool held_bytes = offset_ != 0 || checkpoint_bytes_ != 0;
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
      offset_ = 0;
      meter_.from_start();
      served_.forget_version();
      start_from_nothing(held_bytes);
      return Step::Again;
    case Kind::Whole:
      // The server ignored the range: the whole file comes again, and the speed counts from
      // its start.
      offset_ = 0;
      meter_.from_start();
      break;
    case Kind::Rest:
      break;
  }
  if (offset_ == 0) {
    if (auto e = served_.take_first_answer(head)) {
      fail(std::move(*e));
      return Step::Failed;
    }
    start_from_nothing(held_bytes);
  }
  return Step::Next;
}

void TransferRun::start_from_nothing(bool held_bytes) {
  if (held_bytes) {
    // The side file must not go on claiming the bytes that the partial file's truncation
    // takes away.
    checkpoints_.wait_idle();
    side_file_ = true;
    (void)save_part_meta(in_.part_dir, in_.task_id, served_.record(0));
    checkpoint_bytes_ = 0;
  }
  on_disk_ = 0;
  if (digest_) digest_->restart();
}

bool TransferRun::open_part_file() {
  if (auto err = file_.open(in_.part_path, offset_)) {
    fail(AppError::io(fmt::format("Failed to open part file: {}", *err)));
    return false;
  }
  return true;
}

TransferRun::Retry TransferRun::retry(RetryKind kind, const std::string& client_text,
                                      bool stream_level) {
  if (!retries_.left()) {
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
    // next request asks for the rest.
    if (!flush_buffer("Final write error: {}")) return Retry::Fail;
    file_.close();
  }
  // A pause or cancel ends the wait; the caller's next step acts on it.
  waker_->sleep_for(delay, [this] { return signals_.any(); });
  return Retry::Again;
}

PhaseEnd TransferRun::transfer_phase() {
  meter_.start(offset_, Clock::now());
  if (signal_handled()) return PhaseEnd::Handled;
  // Every byte of the resume offset is already there: nothing to ask for (a range from the end
  // would be refused). Only before the first request: after a retry the server's file may be
  // larger than expected, and its end is learnt from the stream.
  if (offset_ != 0 && offset_ == in_.expected_size) return PhaseEnd::Complete;
  for (;;) {
    if (signal_handled()) return PhaseEnd::Handled;
    const bool ranged = offset_ != 0;
    // Each attempt takes the shared client in place now: a proxy changed while the transfer
    // ran (or waited to retry) serves its next request.
    // Each attempt takes the shared client in place now: a proxy changed while the transfer
    // ran, or waited to retry, serves its next request.
    net::HttpStream stream = in_.runtime.client().open(next_request(ranged));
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

}  // namespace brisel::engine
