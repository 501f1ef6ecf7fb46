#include "queue/runtime.h"

#include <malloc.h>

#include <atomic>
#include <chrono>

#include "files/file_key.h"
#include "queue/failed_task_files.h"
#include "queue/file_owners.h"
#include "queue/queue_journal.h"
#include "support/env.h"

namespace brisel::queue {

namespace {

// How long after the last unfinished task has ended the memory of the queue is given back:
// time for its runs to let go of their last records (the batch's worker records go with its
// last run).
constexpr std::chrono::milliseconds kReturnMemoryAfter{250};

// The queue's records, as the engine's runs keep them up to date.
class RuntimeQueueLink final : public engine::QueueLink {
 public:
  RuntimeQueueLink(Executor* executor, std::shared_ptr<QueueJournals> journals,
                   std::shared_ptr<FileOwners> file_owners,
                   std::shared_ptr<FailedFilesIndex> failed_files)
      : executor_(executor),
        journals_(std::move(journals)),
        file_owners_(std::move(file_owners)),
        failed_files_(std::move(failed_files)) {}

  bool settle(std::string_view id) override { return journals_->settle(id); }

  void keep_as_side_file(std::string_view id, const std::filesystem::path& dir,
                         const PartMeta& meta) override {
    journals_->keep_as_side_file(id, dir, meta);
  }

  void state_set(const std::string& task_id, const DownloadSession& s, bool moved) override {
    using K = DownloadState::Kind;
    const DownloadState& now = s.task.status;
    // A failed task's side file (and partial file) stay: the next batch of its file takes them
    // over or removes them. They are listed by the key the task owned its final path by, which
    // every path of that file gives.
    if (moved && failed_files_ && now.is(K::Failed)) {
      std::optional<std::string> key = file_owners_->target_of(task_id);
      failed_files_->add(
          key ? std::move(*key) : FileKeys().key_of(s.task.save_path),
          {task_id,
           s.part_dir ? *s.part_dir : std::filesystem::path(s.task.save_path).parent_path()});
    }
    if ((now.is(K::Completed) || now.is(K::Failed) || now.is(K::Cancelled)) &&
        file_owners_->release(task_id))
      return_memory_soon();
  }

 private:
  // The queue has run dry. What its batches made between the task records that stay (their
  // lists, events, index entries) is free by now but kept by the allocator in holes among
  // those records; malloc_trim gives their whole pages back. After 10,000 small files that is
  // a third of what the process kept.
  void return_memory_soon() {
    if (trim_due_->exchange(true)) return;
    executor_->run_after(kReturnMemoryAfter, [due = trim_due_] {
      due->store(false);
      ::malloc_trim(0);
    });
  }

  Executor* executor_;
  std::shared_ptr<std::atomic<bool>> trim_due_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<QueueJournals> journals_;
  std::shared_ptr<FileOwners> file_owners_;
  std::shared_ptr<FailedFilesIndex> failed_files_;
};

}  // namespace

DownloadRuntime DownloadRuntime::create(net::HttpClient client) {
  DownloadRuntime rt;
  rt.executor = &Executor::global();
  rt.task_table = std::make_shared<RwLocked<engine::TaskTable>>();
  rt.download_slots = FairSemaphore::create(
      kDownloadSlots, [ex = rt.executor](auto fn) { ex->spawn_blocking(std::move(fn)); });
  rt.shared_client =
      std::make_shared<RwLocked<engine::ClientSlot>>(engine::ClientSlot{std::move(client), 0});
  rt.transfers = std::make_shared<engine::TransferRegistry>();
  rt.queue_journals =
      std::make_shared<QueueJournals>(env::data_base() / "kelvorn-brisel" / "queued-folders");
  rt.client_requests = std::make_shared<engine::ClientRequests>();
  rt.failed_files = std::make_shared<FailedFilesIndex>();
  rt.queue = std::make_shared<RuntimeQueueLink>(rt.executor, rt.queue_journals, rt.file_owners,
                                                rt.failed_files);
  return rt;
}

}  // namespace brisel::queue
