// The body of a transfer on its way to the partial file: the bytes received (the last of them
// still in memory), those written, the digest that follows them, and the checkpoints that
// record them in the side file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/app_error.h"
#include "engine/checkpoints.h"
#include "engine/engine.h"
#include "engine/folder_watch.h"
#include "engine/part_file.h"
#include "engine/running_digest.h"
#include "engine/served_file.h"

namespace brisel::engine {

// What a step of the writer left: `failure`, when set, ends the run. It came either with the
// bytes lost (`bytes_lost`: the step stopped there), or after they reached the file (a
// checkpoint's).
struct WriteEnd {
  std::optional<AppError> failure;
  bool bytes_lost = false;
};

class BodyWriter {
 public:
  // The side records are made from `served`; a checkpoint also looks at `folder`, and marks it
  // gone when it has moved. `flush_failed` runs, on another thread, once a checkpoint's flush
  // has failed (see Checkpoints).
  BodyWriter(const RunInputs& in, const ServedFile& served, FolderWatch& folder,
             std::function<void()> flush_failed = {})
      : in_(in), served_(served), folder_(folder), checkpoints_(std::move(flush_failed)) {}

  // The transfer goes on from `offset` bytes held in the partial file; `side_file` is false only
  // when no side file of the task can be on disk. A digest to check follows from there.
  void start_transfer(uint64_t offset, bool side_file);
  // A run that stops before its transfer begins holds what its side file claims.
  void count_held(uint64_t offset) { received_ = offset; }
  // The bytes of the file received, those still in memory included.
  uint64_t received() const { return received_; }
  // Whether bytes were received, or a side file may claim some.
  bool holds_bytes() const { return received_ != 0 || checkpoint_bytes_ != 0; }
  // A side file of the task may be on disk: false only for a first run that has written none.
  bool side_file() const { return side_file_; }

  // The partial file opened at the bytes received; the failure when it cannot be, or when the
  // save folder is not the one the run began in.
  std::optional<AppError> open();
  // The failure when the save folder is not the one the run began in (marking it gone): its
  // files went with it, or are gone, and none is made anew in whatever stands at its path.
  std::optional<AppError> check_folder();
  // A new file's partial file, made while the server answers (see EarlyPartFile).
  EarlyPartFile early_file() { return EarlyPartFile(file_, in_.part_path); }
  void close() { file_.close(); }
  // The answer brings the file from its first byte: what was received counts for nothing.
  void count_from_zero() { received_ = 0; }
  // The file is received again from its first byte, and the partial file's truncation takes
  // the bytes `held_bytes` said were there.
  void restart_file(bool held_bytes);

  // A piece of the body: written at once when large, else buffered until enough has come. Not
  // one byte goes past the file's size.
  WriteEnd append(std::string_view piece);
  // The bytes in memory go to the file; `failure_format` words a failed write.
  WriteEnd flush(const char* failure_format);
  // The whole body is here: to the unnamed file (named at its final path later), or flushed.
  WriteEnd finish();
  // The transfer phase has ended: a checkpoint under way is waited for, and the file closed,
  // unless it is a whole body's unnamed file (`complete`), kept open until it is named.
  void phase_ended(bool complete);

  // A cancel: what is in memory is dropped, the file closed.
  void drop();
  // A pause: what was received goes to the file, under its partial-file name, and the side
  // file records it unless a flush failed (the last good checkpoint then stands).
  void keep_for_pause();
  // A quit: what was received goes to disk, flushed, and the side file records it, so that the
  // next start continues from there; any step that fails leaves the last checkpoint standing.
  void keep_for_quit();
  // After a failure: the partial file's bytes stay only with a side file that can bring them
  // back; otherwise they go, rather than keep the space a retry needs.
  void keep_or_drop_partial();

  RunningDigest* digest() const { return digest_.get(); }
  // The whole file, open without a name; -1 when it has one (or is closed).
  int unnamed_fd() const { return file_.unnamed() ? file_.fd() : -1; }
  // A flush that failed at a checkpoint.
  std::error_code flush_error() const { return checkpoints_.flush_error(); }
  // The failure of a run whose checkpoint's flush failed with `ec`.
  static AppError flush_failure(std::error_code ec);

 private:
  // Gives an unnamed file its partial-file name, so that what it holds outlasts the run.
  std::optional<AppError> keep_file();
  std::optional<AppError> write(const char* data, size_t n, const char* failure_format);
  // After the file received bytes: the digest may read them, a checkpoint may record them.
  std::optional<AppError> written();

  const RunInputs& in_;
  const ServedFile& served_;
  FolderWatch& folder_;
  PartFile file_;
  std::string buffer_;
  uint64_t received_ = 0;
  // The bytes written to the partial file (those still in the buffer aside).
  uint64_t on_disk_ = 0;
  std::unique_ptr<RunningDigest> digest_;
  Checkpoints checkpoints_;
  TransferClock::time_point checkpoint_time_;
  // The bytes the last checkpoint recorded.
  uint64_t checkpoint_bytes_ = 0;
  bool side_file_ = true;
};

}  // namespace brisel::engine
