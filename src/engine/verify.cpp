#include "engine/verify.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "engine/running_digest.h"
#include "engine/task_table.h"
#include "engine/unnamed_file.h"
#include "files/move_across.h"
#include "files/path_within.h"
#include "models/part_meta.h"
#include "support/log.h"
#include "support/sha256.h"

namespace brisel::downloader {

namespace fs = std::filesystem;

std::string checksum_mismatch_text() {
  return "Checksum mismatch";
}

namespace {

void fail(const RunInputs& in, RunEvents& events, std::string state_text, std::string event_text,
          TransitionCause cause) {
  in.runtime.queue->keep_as_side_file(in.task_id, in.part_dir,
                                      side_record(in, in.expected_size, 0));
  (void)set_task_state(in.runtime, in.task_id, DownloadState::failed(std::move(state_text)), cause);
  events.push(DownloadEvent::failed(in.task_id, std::move(event_text), 0, 0));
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

void verify_and_complete(const RunInputs& in, RunEvents& events, RunningDigest* running,
                         int unnamed_fd, bool side_file) {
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
  std::error_code ec;
  if (unnamed_fd >= 0) {
    // Named at the final path; a name already taken (a file to replace) is replaced through
    // the partial-file name, as a partial file would replace it.
    ec = link_descriptor(unnamed_fd, in.final_path);
    if (ec && !(ec == std::errc::file_exists && in.keep_existing_final)) {
      ec = link_descriptor(unnamed_fd, in.part_path);
      if (!ec) fs::rename(in.part_path, in.final_path, ec);
    }
  } else if (in.keep_existing_final) {
    if (::renameat2(AT_FDCWD, in.part_path.c_str(), AT_FDCWD, in.final_path.c_str(),
                    RENAME_NOREPLACE) != 0)
      ec = std::error_code(errno, std::system_category());
  } else {
    fs::rename(in.part_path, in.final_path, ec);
  }
  // The final folder is on another disk than the partial file: the file is copied there.
  if (ec == std::errc::cross_device_link) ec = move_across(in.part_path, in.final_path);
  if (ec) {
    std::string text = fmt::format("Rename error: {}", io_error_description(ec));
    fail(in, events, text, text, TransitionCause::DownloadCompleted);
    return;
  }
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

}  // namespace brisel::downloader
