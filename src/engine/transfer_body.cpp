#include "engine/transfer_run.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "engine/answer_head.h"
#include "engine/task_table.h"
#include "support/log.h"

namespace brisel::engine {

using std::chrono::milliseconds;
using Clock = TransferClock;

bool TransferRun::keep_file() {
  if (!file_.unnamed()) return true;
  if (auto err = file_.name(in_.part_path)) {
    fail(AppError::io(fmt::format("Failed to open part file: {}", *err)));
    return false;
  }
  return true;
}

bool TransferRun::write(const char* data, size_t n, const char* failure_format) {
  if (!keep_file()) return false;
  if (auto err = file_.write_all(data, n)) {
    fail(AppError::io(fmt::format(fmt::runtime(failure_format), *err)));
    return false;
  }
  return true;
}

bool TransferRun::flush_buffer(const char* failure_format) {
  if (buffer_.empty()) return true;
  if (!write(buffer_.data(), buffer_.size(), failure_format)) return false;
  buffer_.clear();
  written();
  return true;
}

void TransferRun::written() {
  const uint64_t on_disk = offset_ - buffer_.size();
  on_disk_ = on_disk;
  if (digest_) digest_->written_to(on_disk);
  auto now = Clock::now();
  const bool due =
      on_disk > checkpoint_bytes_ && now - checkpoint_time_ >= EngineTiming::checkpoint_interval;
  if (due && folder_.moved()) {
    // Its files went with the folder (or are gone): the rest would be fetched for nothing.
    folder_.mark_gone();
    fail(folder_.moved_error());
    return;
  }
  if (!due) return;
  std::error_code failed_flush;
  if (checkpoints_.start(*in_.runtime.executor, file_.fd(), in_.part_dir, in_.task_id,
                         served_.held_record(on_disk), &failed_flush)) {
    side_file_ = true;
    checkpoint_time_ = now;
    checkpoint_bytes_ = on_disk;
  } else if (failed_flush) {
    // Bytes written before may not be on disk: the rest would be fetched for nothing.
    fail(AppError::io(fmt::format("Flush error: {}", io_error_description(failed_flush))));
  }
}

void TransferRun::on_piece(std::string_view piece, bool& stall_retry) {
  uint64_t n = piece.size();
  if (n > served_.total_size() || offset_ > served_.total_size() - n) {
    // Not one byte past the size the file has: a server that sends more (a body without a
    // length, or one longer than listed) would otherwise fill the disk.
    fail(AppError::download_failed(fmt::format(
        "Server sent more than the expected {} bytes (at least {})", served_.total_size(),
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
  auto now = Clock::now();
  if (auto p = meter_.received(n, offset_, in_.expected_size, now))
    events_.push(
        DownloadEvent::progress(in_.task_id, offset_, in_.expected_size, p->speed, p->eta, 0, 0));
  if (meter_.stalled(now, retries_.left())) stall_retry = true;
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
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      ev = stream.next(std::max(left, milliseconds(0)), sink);
    } while (ev.kind == Kind::Woken);
    // A signal wins over a failure that came with it (cancel, pause, then the data's outcome).
    if (signal_handled()) return PhaseEnd::Handled;
    if (outcome_) return PhaseEnd::Failed;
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

PhaseEnd TransferRun::body_ended(bool& new_request) {
  if (offset_ < served_.total_size()) {
    // The body ended cleanly short of the file (a length announced short, a chunked body ended
    // early): what arrived is kept, and the rest is asked for.
    return stream_again(
        RetryKind::Stream,
        fmt::format("the answer ended at {} of {} bytes", offset_, served_.total_size()),
        new_request);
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
}

PhaseEnd TransferRun::stream_again(RetryKind kind, const std::string& client_text,
                                   bool& new_request) {
  if (retry(kind, client_text, true) == Retry::Fail) return PhaseEnd::Failed;
  new_request = true;
  return PhaseEnd::Complete;
}

}  // namespace brisel::engine
