#include "engine/verify.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "engine/checkpoints.h"
#include "engine/running_digest.h"
#include "engine/task_table.h"
#include "engine/unnamed_file.h"
#include "files/atomic_file.h"
#include "files/folder_flush.h"
#include "files/move_across.h"
#include "files/path_within.h"
#include "files/unique_fd.h"
#include "models/part_meta.h"
#include "support/log.h"
#include "support/sha256.h"

namespace brisel::engine {

namespace fs = std::filesystem;

std::string checksum_mismatch_text() {
  return "Checksum mismatch";
}

std::string appeared_text(const fs::path& final_path) {
  return fmt::format(
      "Rename error: a file appeared at {} during the download; it was kept, and so were the "
      "downloaded bytes",
      final_path.string());
}

namespace {

void fail(const RunInputs& in, RunEvents& events, std::string state_text, std::string event_text,
          TransitionCause cause) {
  in.runtime.queue->keep_as_side_file(in.task_id, in.part_dir,
                                      side_record(in, in.expected_size, 0));
  (void)set_task_state(in.runtime, in.task_id, DownloadState::failed(std::move(state_text)), cause);
  events.push(DownloadEvent::failed(in.task_id, std::move(event_text), 0, 0));
}

std::error_code errno_code(int err) {
  return std::error_code(err, std::system_category());
}

// The file's bytes and what reading them back needs (its size, where its blocks are): its
// times and mode are not part of what the name promises, and the rest of its inode is not
// written out for them. Nothing changes the file's mode or times after it was made.
std::error_code flush_file(const RunInputs& in, int unnamed_fd) {
  if (unnamed_fd >= 0) return ::fdatasync(unnamed_fd) == 0 ? std::error_code() : errno_code(errno);
  UniqueFd fd(::open(in.part_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd || ::fdatasync(fd.get()) != 0) return errno_code(errno);
  return {};
}

// The file takes its final name, never replacing one: EEXIST when a file stands there.
std::error_code take_final_name(const RunInputs& in, int unnamed_fd) {
  if (unnamed_fd >= 0) {
    std::error_code ec = link_descriptor(unnamed_fd, in.final_path);
    if (!ec || ec == std::errc::file_exists) return ec;
    // Named in the folder first, then given its final name as a partial file is.
    if ((ec = link_descriptor(unnamed_fd, in.part_path))) return ec;
  }
  const int err = rename_no_replace(in.part_path.native(), in.final_path.native());
  // The final folder is on another disk than the partial file: the file is copied there.
  if (err == EXDEV) {
    const MovedAcross moved = move_across(in.part_path, in.final_path);
    if (moved.folder_unflushed)
      LOG_WARN(kMoveTarget, kSourceKept, {"from", in.part_path.string()},
               {"to", in.final_path.string()}, {"error", moved.folder_unflushed.message()});
    return moved.error;
  }
  return err ? errno_code(err) : std::error_code();
}

// A task that fails at its name keeps its bytes: under their partial-file name (a file received
// without a name takes it now), with a side file that records them all.
void keep_for_resume(const RunInputs& in, const PartMeta& held, int unnamed_fd) {
  // The non-throwing forms: a folder that cannot be searched must not stop the task's end.
  std::error_code ec;
  if (unnamed_fd >= 0 && !std::filesystem::exists(in.part_path, ec))
    (void)link_descriptor(unnamed_fd, in.part_path);
  if (std::filesystem::exists(in.part_path, ec))
    (void)record_progress(in.part_dir, in.task_id, held);
}

void discard_files(const RunInputs& in, const char* warn_message) {
  in.runtime.queue->settle(in.task_id);
  std::error_code ec;
  fs::remove(in.part_path, ec);
  if (auto r = remove_part_files(in.part_dir, in.task_id); !r)
    LOG_WARN(kEngineTarget, warn_message, {"task_id", in.task_id},
             {"error", app_error_text(r.error())});
}

}  // namespace

void verify_and_complete(const RunInputs& in, RunEvents& events, const PartMeta& held,
                         RunningDigest* running, int unnamed_fd, bool side_file,
                         std::error_code checkpoint_error) {
  if (in.sha256_expected) {
    auto digest = running ? running->finish() : sha256_of_file(in.part_path);
    if (!digest) {
      std::string text =
          fmt::format("SHA256 compute error: {}", app_error_text(io_error_to_text(digest.error())));
      fail(in, events, text, text, TransitionCause::ChecksumPassed);
      discard_files(in, "Failed to remove part metadata after SHA256 compute error");
      return;
    }
    if (*digest != *in.sha256_expected) {
      fail(in, events, checksum_mismatch_text(),
           fmt::format("SHA256 mismatch: expected {}, got {}", *in.sha256_expected, *digest),
           TransitionCause::ChecksumPassed);
      discard_files(in, "Failed to remove part metadata after SHA256 mismatch");
      return;
    }
  }
  // Checked at the start as well; a folder swapped for a link since then must not carry the
  // file out of the save folder either.
  if (!path_within(in.part_dir, in.final_path.parent_path())) {
    std::string text = fmt::format("Rename error: the folder of {} leads outside the save folder",
                                   in.final_path.string());
    fail(in, events, text, text, TransitionCause::DownloadCompleted);
    return;
  }
  // The bytes on stable storage before the name says the file is whole. A flush that failed at
  // a checkpoint counts: the kernel reports a lost write once, and this flush may not see it.
  if (auto ec = checkpoint_error ? checkpoint_error : flush_file(in, unnamed_fd)) {
    std::string text = fmt::format("Flush error: {}", io_error_description(ec));
    // Not every byte is known to be on disk: the last good checkpoint's side file stands.
    fail(in, events, text, text, TransitionCause::DownloadCompleted);
    return;
  }
  if (auto ec = take_final_name(in, unnamed_fd)) {
    std::string text = ec == std::errc::file_exists
                           ? appeared_text(in.final_path)
                           : fmt::format("Rename error: {}", io_error_description(ec));
    keep_for_resume(in, held, unnamed_fd);
    fail(in, events, text, text, TransitionCause::DownloadCompleted);
    return;
  }
  // The name on stable storage too (and the partial file's name gone from its folder): one
  // flush of the folder covers the files named in it meanwhile by the other transfers.
  std::error_code flushed = sync_directory_shared(in.final_path.parent_path());
  if (!flushed && in.part_dir != in.final_path.parent_path() && unnamed_fd < 0)
    flushed = sync_directory_shared(in.part_dir);
  // The file is whole at its path, its bytes on disk: only its name may not be there yet after
  // a power loss. The download is done either way, and a failure here would leave a task whose
  // resume and new batch are both refused by its own file.
  if (flushed)
    LOG_WARN(kEngineTarget, "The folder of a finished download could not be flushed",
             {"task_id", in.task_id}, {"path", in.final_path.string()},
             {"error", io_error_description(flushed)});
  // The partial file has its final name now: only the task's record is left to go.
  const bool settled = in.runtime.queue->settle(in.task_id);
  if ((side_file || !settled) && ::unlink(meta_path_for(in.part_dir, in.task_id).c_str()) != 0 &&
      errno != ENOENT)
    (void)remove_part_files(in.part_dir, in.task_id);
  uint64_t epoch = 0;
  if (set_task_state(in.runtime, in.task_id, DownloadState::completed(),
                     TransitionCause::DownloadCompleted, &epoch))
    events.push(DownloadEvent::completed(in.task_id, 0, 0), epoch);
  else
    events.push(DownloadEvent::completed(in.task_id, 0, 0));
}

}  // namespace brisel::engine
