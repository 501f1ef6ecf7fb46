// The shared download state: task table, three download slots and the shared HTTP client.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "downloader/held_targets.h"
#include "downloader/transfer_registry.h"
#include "models/download_task.h"
#include "net/http_client.h"
#include "support/async.h"

namespace brisel {

namespace downloader {
class QueueJournals;
class FailedTasksFiles;
}  // namespace downloader

using TaskTable = std::unordered_map<std::string, DownloadSession>;

// The client slot keeps the generation of the settings it was built from, so that of two
// replacements the one built from the later settings wins.
struct ClientSlot {
  net::HttpClient client;
  uint64_t generation = 0;
};

// The numbering of client replacements: reading the settings and taking the next number are
// one step, so a later number always goes with settings read later.
struct ClientRequests {
  std::mutex mu;
  uint64_t last = 0;
};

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

struct DownloadRuntime {
  // Where the commands, transfers and the recovery run their background work.
  Executor* executor = nullptr;
  std::shared_ptr<RwLocked<TaskTable>> task_table;
  std::shared_ptr<FairSemaphore> download_slots;
  std::shared_ptr<RwLocked<ClientSlot>> shared_client;
  std::shared_ptr<ClientRequests> client_requests;
  std::shared_ptr<TransferRegistry> transfers;
  // The records of queued files that have no side file yet (queue_journal.h).
  std::shared_ptr<downloader::QueueJournals> queue_journals;
  // The final paths and partial files the unfinished tasks hold (held_targets.h).
  std::shared_ptr<downloader::HeldTargets> held = std::make_shared<downloader::HeldTargets>();
  // Held while an import or the recovery reads a side file and registers its task: an import
  // and the recovery of one side file are wholly one before the other.
  std::shared_ptr<std::mutex> claims = std::make_shared<std::mutex>();
  std::shared_ptr<TaskListText> task_list = std::make_shared<TaskListText>();
  // What the Failed tasks left on disk, for the next batch of their file (held_targets.h).
  std::shared_ptr<downloader::FailedTasksFiles> failed_files;

  static constexpr size_t kDownloadSlots = 3;
  static DownloadRuntime create(net::HttpClient client);

  // Read lock, copy, release: the copy serves the caller's requests.
  net::HttpClient client() const;
  // Puts `client` in place unless a client of a later generation is already there.
  bool replace_client(net::HttpClient client, uint64_t generation);
};

}  // namespace brisel
