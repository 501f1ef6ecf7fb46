// Side files of newly registered tasks, written off the batch start's answer.
//
// A new task's side file has no earlier content to protect, so it is made in one step
// (created exclusively, written, closed) instead of through a temporary file and a rename. A
// batch of many files answers once its tasks are registered; a background writer then writes
// their side files in the order the tasks will start, all of them, so that a crash loses no
// queued file (a side file without its partial file comes back as a paused task at the next
// start). Two rules keep every download recoverable: a task's transfer
// never starts before its side file is written (its worker writes it itself when the writer
// has not come to it yet), and an orderly quit writes every side file still waiting
// (write_waiting_side_files).
//
// A completed task's side file becomes the next waiting one (retire_side_file): rewritten and
// renamed, instead of one file removed and another made. On a file system that avoids reusing
// freshly freed inodes, each removal would make every later file creation in the folder step
// over one more of them.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "downloader/runtime.h"
#include "models/part_meta.h"

namespace brisel::downloader {

// One task's side file still to be written; what it holds is the implementer's.
class NewSideFile {
 public:
  virtual ~NewSideFile() = default;

  // Writes the side file unless that has been done: called by the writer, before the task's
  // transfer starts and at a quit; a caller that finds another thread writing it waits for
  // that write. A failure is not
  // reported: the task runs without a side file, as it would after a failed write at
  // registration.
  void ensure_for_start();

 protected:
  virtual std::filesystem::path side_dir() const = 0;
  virtual std::string_view side_id() const = 0;
  virtual PartMeta side_record() const = 0;
  // The task was cancelled before it started: its side file is not made, or goes again when
  // the cancel came while it was being made (the cancel removes what it finds after setting
  // this, so one of the two sees the other).
  virtual bool withdrawn() const { return false; }

 private:
  friend class SideFileWriter;
  // Makes the side file from `spent`, a finished task's side file in the same folder; false
  // when this one was already written (or is being written), and `spent` was left alone.
  bool adopt(const std::filesystem::path& spent);
  // create_part_meta, unless withdrawn.
  void make();
  std::once_flag once_;
};

// The background writer of a runtime's side files (DownloadRuntime::side_files); its thread
// starts with the first queued file and keeps the writer as long as the process runs.
std::shared_ptr<SideFileWriter> make_side_file_writer();

// Hands the side files to the runtime's background writer, which writes them in this order.
void queue_side_files(const DownloadRuntime& rt, std::vector<std::shared_ptr<NewSideFile>> files);

// Writes every side file still waiting, on the calling thread, and returns when each is on
// disk (also one the writer is writing just then). For an orderly quit.
void write_waiting_side_files(const DownloadRuntime& rt);

// The side file of the task `id` in `dir`, whose file is in place: it becomes the next side
// file waiting to be written in that folder, or is removed when none waits.
void retire_side_file(const DownloadRuntime& rt, const std::filesystem::path& dir,
                      std::string_view id);

// Makes "<id>.part.meta" in `dir` for a task that has none yet. When a file of that name is
// already there (a leftover of a crash with the same random id), it is replaced as
// save_part_meta replaces a side file.
Expected<void, AppError> create_part_meta(const std::filesystem::path& dir, std::string_view id,
                                          const PartMeta& meta);

}  // namespace brisel::downloader
