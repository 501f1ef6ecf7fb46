// What the transfers share: the task table, three download slots, the shared HTTP client, the
// transfers a quit waits for, and the way to the queue's records.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/queue_link.h"
#include "engine/transfer_registry.h"
#include "models/download_task.h"
#include "net/http_client.h"
#include "support/async.h"

namespace brisel::engine {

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

struct EngineRuntime {
  // Where the commands, transfers and the recovery run their background work.
  Executor* executor = nullptr;
  std::shared_ptr<RwLocked<TaskTable>> task_table;
  std::shared_ptr<FairSemaphore> download_slots;
  std::shared_ptr<RwLocked<ClientSlot>> shared_client;
  std::shared_ptr<ClientRequests> client_requests;
  std::shared_ptr<TransferRegistry> transfers;
  // The queue's records of the tasks, which the runs keep up to date (queue_link.h).
  std::shared_ptr<QueueLink> queue;

  static constexpr size_t kDownloadSlots = 3;

  // Read lock, copy, release: the copy serves the caller's requests.
  net::HttpClient client() const;
  // Puts `client` in place unless a client of a later generation is already there.
  bool replace_client(net::HttpClient client, uint64_t generation);
};

}  // namespace brisel::engine
