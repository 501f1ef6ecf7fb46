/*
 * Builds the shared download state and swaps its HTTP client. create wires every shared part to
 * the global executor. client() and replace_client go through the generation-stamped slot, so a
 * client built from older settings never displaces a newer one.
 */
#include "downloader/runtime.h"

#include "downloader/held_targets.h"
#include "downloader/queue_journal.h"
#include "support/env.h"

namespace brisel {

DownloadRuntime DownloadRuntime::create(net::HttpClient client) {
  DownloadRuntime rt;
  rt.executor = &Executor::global();
  rt.task_table = std::make_shared<RwLocked<TaskTable>>();
  // The semaphore's callbacks are run through the executor's spawn_blocking.
  rt.download_slots = FairSemaphore::create(
      kDownloadSlots, [ex = rt.executor](auto fn) { ex->spawn_blocking(std::move(fn)); });
  rt.shared_client = std::make_shared<RwLocked<ClientSlot>>(ClientSlot{std::move(client), 0});
  rt.transfers = std::make_shared<TransferRegistry>();
  rt.queue_journals = std::make_shared<downloader::QueueJournals>(
      env::data_base() / "kelvorn-brisel" / "queued-folders");
  rt.client_requests = std::make_shared<ClientRequests>();
  rt.failed_files = std::make_shared<downloader::FailedTasksFiles>();
  return rt;
}

net::HttpClient DownloadRuntime::client() const {
  auto guard = shared_client->read();
  return guard->client;
}

bool DownloadRuntime::replace_client(net::HttpClient client, uint64_t generation) {
  net::HttpClient old;
  {
    auto guard = shared_client->write();
    // Equal generations still replace: with 5 stored, 5 goes in and 4 returns false.
    if (generation < guard->generation) return false;
    old = std::move(guard->client);
    guard->client = std::move(client);
    guard->generation = generation;
  }
  return true;  // `old` ends here, outside the lock, unless a transfer still holds a copy
}

}  // namespace brisel
