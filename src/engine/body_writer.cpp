#include "engine/body_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include <fmt/format.h>

#include "support/log.h"

namespace brisel::engine {

namespace fs = std::filesystem;
using Clock = TransferClock;

namespace {

WriteEnd lost_write(AppError e) {
  return {std::move(e), true};
}

}  // namespace

void BodyWriter::start_transfer(uint64_t offset, bool side_file) {
  received_ = on_disk_ = offset;
  side_file_ = side_file;
  checkpoint_time_ = Clock::now();
  checkpoint_bytes_ = offset;
  if (in_.sha256_expected) {
    // The bytes already held are hashed while the rest arrives.
    digest_ = std::make_unique<RunningDigest>(in_.part_path, *in_.runtime.executor);
    digest_->written_to(offset);
  }
}

std::optional<AppError> BodyWriter::open() {
  if (auto e = check_folder()) return e;
  if (auto err = file_.open(in_.part_path, received_))
    return AppError::io(fmt::format("Failed to open part file: {}", *err));
  return std::nullopt;
}

void BodyWriter::restart_file(bool held_bytes) {
  if (held_bytes) {
    // The side file must not go on claiming the bytes that the partial file's truncation
    // takes away.
    checkpoints_.wait_idle();
    side_file_ = true;
    (void)record_progress(in_.part_dir, in_.task_id, served_.record(0));
    checkpoint_bytes_ = 0;
  }
  on_disk_ = 0;
  if (digest_) digest_->restart();
}

std::optional<AppError> BodyWriter::check_folder() {
  if (!folder_.moved()) return std::nullopt;
  folder_.mark_gone();
  return folder_.moved_error();
}

std::optional<AppError> BodyWriter::keep_file() {
  if (!file_.unnamed()) return std::nullopt;
  // The name goes into whatever folder stands at the save folder's path: never one that took
  // its place, nor a path whose folder is gone.
  if (auto e = check_folder()) return e;
  if (auto err = file_.name(in_.part_path))
    return AppError::io(fmt::format("Failed to open part file: {}", *err));
  return std::nullopt;
}

std::optional<AppError> BodyWriter::write(const char* data, size_t n, const char* failure_format) {
  if (auto e = keep_file()) return e;
  if (auto err = file_.write_all(data, n))
    return AppError::io(fmt::format(fmt::runtime(failure_format), *err));
  return std::nullopt;
}

WriteEnd BodyWriter::flush(const char* failure_format) {
  if (buffer_.empty()) return {};
  if (auto e = write(buffer_.data(), buffer_.size(), failure_format))
    return lost_write(std::move(*e));
  buffer_.clear();
  return {written()};
}

std::optional<AppError> BodyWriter::written() {
  const uint64_t on_disk = received_ - buffer_.size();
  on_disk_ = on_disk;
  if (digest_) digest_->written_to(on_disk);
  auto now = Clock::now();
  const bool due =
      on_disk > checkpoint_bytes_ && now - checkpoint_time_ >= EngineTiming::checkpoint_interval;
  if (!due) return std::nullopt;
  // Its files went with a folder that moved (or are gone): the rest would be fetched for nothing.
  if (auto e = check_folder()) return e;
  std::error_code failed_flush;
  if (checkpoints_.start(*in_.runtime.executor, file_.fd(), in_.part_dir, in_.task_id,
                         served_.held_record(on_disk), &failed_flush)) {
    side_file_ = true;
    checkpoint_time_ = now;
    checkpoint_bytes_ = on_disk;
  } else if (failed_flush) {
    return flush_failure(failed_flush);
  }
  return std::nullopt;
}

AppError BodyWriter::flush_failure(std::error_code ec) {
  // Bytes written before may not be on disk: the rest would be fetched for nothing.
  return AppError::io(fmt::format("Flush error: {}", io_error_description(ec)));
}

WriteEnd BodyWriter::append(std::string_view piece) {
  const uint64_t n = piece.size();
  const uint64_t total = served_.total_size();
  if (n > total || received_ > total - n) {
    // Not one byte past the size the file has: a server that sends more (a body without a
    // length, or one longer than listed) would otherwise fill the disk.
    return lost_write(AppError::download_failed(fmt::format(
        "Server sent more than the expected {} bytes (at least {})", total,
        received_ > std::numeric_limits<uint64_t>::max() - n ? std::numeric_limits<uint64_t>::max()
                                                             : received_ + n)));
  }
  received_ += n;
  if (buffer_.empty() && piece.size() >= EngineTiming::write_threshold) {
    // Same effect as appending and writing the buffer out, without the copy.
    if (auto e = write(piece.data(), piece.size(), "Write error: {}"))
      return lost_write(std::move(*e));
    return {written()};
  }
  buffer_.append(piece);
  if (buffer_.size() >= EngineTiming::write_threshold) return flush("Write error: {}");
  return {};
}

WriteEnd BodyWriter::finish() {
  if (!file_.unnamed()) return flush("Final write error: {}");
  // The whole body is here: it goes to the unnamed file, to be named at its final path.
  if (auto err = file_.write_all(buffer_.data(), buffer_.size()))
    return lost_write(AppError::io(fmt::format("Final write error: {}", *err)));
  buffer_.clear();
  return {};
}

void BodyWriter::phase_ended(bool complete) {
  checkpoints_.wait_idle();
  // A whole body in an unnamed file stays open until it is named at its final path.
  if (!complete || !file_.unnamed()) file_.close();
}

void BodyWriter::drop() {
  checkpoints_.wait_idle();
  buffer_.clear();  // the bytes still in memory are dropped
  file_.close();
}

void BodyWriter::keep_for_pause() {
  checkpoints_.wait_idle();
  if (file_.unnamed()) {
    if (received_ == 0)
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
    (void)record_progress(in_.part_dir, in_.task_id, served_.held_record(received_));
}

void BodyWriter::keep_for_quit() {
  checkpoints_.wait_idle();
  if (checkpoints_.flush_error()) {
    // The bytes since the last good checkpoint may be lost: that checkpoint stands.
    buffer_.clear();
    file_.close();
    return;
  }
  if (file_.unnamed()) {
    // What was received takes its partial-file name; nothing received leaves nothing to keep.
    if (received_ == 0) {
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
  } else if (received_ > checkpoint_bytes_ && !sync_file(in_.part_path)) {
    return;  // between two requests: the bytes of the last one are not known to be on disk
  }
  (void)record_progress(in_.part_dir, in_.task_id, served_.held_record(received_));
}

void BodyWriter::keep_or_drop_partial() {
  const fs::path meta_path = meta_path_for(in_.part_dir, in_.task_id);
  struct stat st;
  if (file_length(in_.part_path)) {
    // The side file claims what is known to be on disk: there may be none yet (a first run's,
    // recorded only in its batch's journal), or one written as the batch started, at 0 bytes.
    // After a failed flush nothing is known to be, and the last good one stands.
    const uint64_t held = sync_file(in_.part_path) ? on_disk_ : checkpoint_bytes_;
    if (!checkpoints_.flush_error())
      (void)record_progress(in_.part_dir, in_.task_id, served_.held_record(held));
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
