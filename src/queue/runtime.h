// The shared download state: the engine's (engine_runtime.h) and the queue's records of its tasks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/engine_runtime.h"
#include "queue/file_owners.h"

namespace brisel::queue {

class QueueJournals;
class FailedFilesIndex;

// The task list written as text for calls that ask for it at the same time: one is written at
// a time, and every call that came before its writing began answers with it.
struct TaskListText {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t asked = 0;   // calls so far
  uint64_t covers = 0;  // `text` answers the calls up to this one
  size_t waiting = 0;   // calls still to take their answer
  bool writing = false;
  std::shared_ptr<const std::string> text;
};

// The engine's shared state, with the queue's own beside it.
struct DownloadRuntime : engine::EngineRuntime {
  // The records of queued files that have no side file yet (queue_journal.h).
  std::shared_ptr<QueueJournals> queue_journals;
  // The final paths and partial files the unfinished tasks own (file_owners.h).
  std::shared_ptr<FileOwners> file_owners = std::make_shared<FileOwners>();
  // Held while an import or the recovery checks the task list and reserves a download's files
  // (and, for the recovery, registers its task): of an import and the recovery of one
  // download, one has the files. Never held across file work: the side file's own lock keeps
  // the two apart on the disk.
  std::shared_ptr<std::mutex> import_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<TaskListText> task_list = std::make_shared<TaskListText>();
  // What the Failed tasks left on disk, for the next batch of their file (failed_task_files.h).
  std::shared_ptr<FailedFilesIndex> failed_files;

  // The engine's way to the records above (EngineRuntime::queue) is set up here.
  static DownloadRuntime create(net::HttpClient client);
};

}  // namespace brisel::queue
