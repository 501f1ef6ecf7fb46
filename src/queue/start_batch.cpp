#include "queue/start_batch.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "base/utf8.h"
#include "engine/engine.h"
#include "engine/transfer_inputs.h"
#include "files/file_key.h"
#include "models/download_task.h"
#include "models/part_meta.h"
#include "queue/batch_checks.h"
#include "queue/file_owners.h"
#include "queue/new_tasks.h"
#include "queue/queue_journal.h"
#include "queue/task_id.h"
#include "support/log.h"
#include "support/text.h"

namespace brisel::queue {

namespace fs = std::filesystem;
using engine::run_download;
using engine::RunInputs;
using engine::transfer_inputs;

namespace {

// What every file of one batch shares.
struct BatchShared {
  AppHandle app;
  DownloadRuntime runtime;
  std::string repo_id;
  std::string save_dir;
  std::optional<std::string> mirror_url;
  std::optional<std::string> token;
};

// One file of a batch from its registration to the start of its transfer: its worker's
// inputs and the side file it would have, which the batch's queue journal records. The records of
// one batch are made together, in one array whose texts share one buffer: a batch's worker
// records are let go when its transfers have ended, and made apart from what stays they leave
// no holes between the records that stay.
struct BatchFile {
  const BatchShared* batch = nullptr;
  std::string_view id;
  std::string_view filename;
  std::string_view final_path;
  std::optional<std::string_view> sha256;
  uint64_t size = 0;
  // Nothing held yet: the side file this run would read back records nothing (no failed run's
  // bytes were taken over).
  bool fresh = true;
  CancelToken cancel, pause;
  Completion done;

  std::string part_path() const { return part_path_for(batch->save_dir, id).native(); }

  PartMeta side_record() const {
    PartMeta meta;
    meta.downloaded_bytes = 0;
    meta.total_size = size;
    meta.final_path = utf8_lossy(final_path);
    meta.part_path = utf8_lossy(part_path());
    if (sha256) meta.sha256_expected = std::string(*sha256);
    meta.repo_id = batch->repo_id;
    meta.filename = filename;
    return meta;
  }

  RunInputs run_inputs(Permit slot) const {
    RunInputs in = transfer_inputs({.id = id,
                                    .repo_id = batch->repo_id,
                                    .filename = filename,
                                    .part_dir = batch->save_dir,
                                    .final_path = final_path,
                                    .sha256_expected = sha256,
                                    .mirror_url = batch->mirror_url,
                                    .token = batch->token,
                                    .expected_size = size,
                                    .retry_limit = 3},
                                   batch->app, batch->runtime, cancel, pause, std::move(slot));
    in.first_run = fresh;
    in.done = done;
    return in;
  }
};

// The worker records of one batch and the buffer their texts are in.
struct BatchWorkers {
  BatchShared shared;
  std::shared_ptr<QueueJournal> journal;
  std::string text;
  std::unique_ptr<BatchFile[]> files;
};

// The worker records of the whole batch and their texts: one array and one buffer, made before
// any task record, so that letting them go leaves no holes between the records that stay. The
// buffer's size is known from the paths: it never grows, and the views into it stay valid.
void reserve_workers(BatchWorkers& workers, const BatchChecks& b) {
  size_t text_size = 0;
  for (size_t k = 0; k < b.files.size(); ++k)
    text_size += b.new_ids[k].size() + b.files[k].filename.size() +
                 (b.final_paths[k] ? b.final_paths[k]->native().size() : 0) +
                 (b.files[k].sha256 ? b.files[k].sha256->size() : 0);
  workers.text.reserve(text_size);
  workers.files.reset(new BatchFile[b.files.size()]);
}

// The worker records of `tasks` (the files from `first` on) and the sessions' own parts that
// end with the task, all made here.
std::vector<DownloadSession> make_workers(BatchWorkers& workers, size_t first,
                                          const std::vector<DownloadTask>& tasks,
                                          const std::vector<FileDownloadSpec>& files) {
  const BatchShared& batch = workers.shared;
  auto keep = [&](const std::string& t) {
    size_t at = workers.text.size();
    workers.text += t;
    return std::string_view(workers.text).substr(at, t.size());
  };
  std::vector<DownloadSession> sessions(tasks.size());
  for (size_t i = 0; i < tasks.size(); ++i) {
    const size_t k = first + i;
    BatchFile& f = workers.files[k];
    f.batch = &batch;
    f.id = keep(tasks[i].id);
    f.filename = keep(tasks[i].filename);
    f.final_path = keep(tasks[i].save_path);
    if (files[k].sha256) f.sha256 = keep(*files[k].sha256);
    f.size = tasks[i].total_size;
    f.fresh = tasks[i].downloaded_size == 0;
    DownloadSession& session = sessions[i];
    session.mirror_url = batch.mirror_url;
    session.token = batch.token;
    session.part_dir = batch.save_dir;
    f.cancel = session.cancel_token;
    f.pause = session.pause_token;
    // The worker's handle is there from the start: nothing waits for it to be stored.
    session.transfer_handle = f.done;
  }
  return sessions;
}

// Queues the side files of `tasks` (the files from `first` on), registers the tasks with one
// short hold of the table's lock and queues their workers for the slots; adds their ids to
// `ids`, in their order. When their records cannot be written, none of them is registered.
std::optional<AppError> register_and_queue(const DownloadRuntime& rt,
                                           const std::shared_ptr<BatchWorkers>& workers,
                                           size_t first, std::vector<DownloadTask> tasks,
                                           std::vector<DownloadSession> sessions,
                                           std::vector<std::string>& ids) {
  const size_t n = tasks.size();
  auto record = [&workers, first](size_t i) {
    return std::shared_ptr<BatchFile>(workers, &workers->files[first + i]);
  };

  // Recorded before any of them can start, so that a crash from here on loses none.
  {
    std::vector<QueuedRecord> queued;
    queued.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const BatchFile& f = workers->files[first + i];
      queued.push_back({f.id, f.side_record(), !f.fresh});
    }
    if (auto recorded =
            rt.queue_journals->record(workers->journal, workers->shared.save_dir, queued);
        !recorded) {
      // Refused, these tasks will never write their files: the claims check_files made go.
      for (const DownloadTask& task : tasks) rt.file_owners->release(task.id);
      return std::move(recorded).error();
    }
  }
  {
    auto table = rt.task_table->write();
    for (size_t i = 0; i < n; ++i) {
      sessions[i].task = std::move(tasks[i]);
      std::string id = sessions[i].task.id;
      table->insert_or_assign(std::move(id), std::move(sessions[i]));
    }
  }
  for (size_t i = 0; i < n; ++i) {
    ids.emplace_back(workers->files[first + i].id);
    // The worker waits for a slot as a queued continuation: no thread is held while it
    // waits, and it watches no signal until its transfer runs.
    rt.download_slots->acquire(
        [f = record(i)](Permit permit) { run_download(f->run_inputs(std::move(permit))); });
  }
  return std::nullopt;
}

}  // namespace

Expected<std::vector<std::string>, AppError> start_download_batch(
    const DownloadRuntime& rt, const AppHandle& app, const std::string& repo_id,
    std::vector<FileDownloadSpec> files, const std::string& save_dir_text,
    const std::optional<std::string>& mirror_url, const std::optional<std::string>& token) {
  LOG_DEBUG(kDownloadTarget, "start_download_batch called", {"repo_id", repo_id},
            {"files_count", std::to_string(files.size())}, {"save_dir", save_dir_text});
  auto failed = [](AppError e) -> Expected<std::vector<std::string>, AppError> {
    std::string debug;
    app_error_debug(e, debug);
    LOG_ERROR(kDownloadTarget, "start_download_batch failed: " + debug);
    return unexpected(std::move(e));
  };
  if (files.empty()) return failed(AppError::download_failed("No files selected"));
  if (trim_unicode_whitespace(save_dir_text).empty())
    return failed(AppError::download_failed("Download directory not configured"));

  std::stable_sort(
      files.begin(), files.end(),
      [](const FileDownloadSpec& a, const FileDownloadSpec& b) { return a.size < b.size; });
  const fs::path save_dir(save_dir_text);
  FinalPaths final_paths = final_paths_of(files, save_dir);
  std::vector<std::string> new_ids;
  BatchChecks checks{rt, save_dir, repo_id, files, final_paths, new_ids, rt.failed_files.get(),
                     {}, {},       false,   {},    {},          {},      {}};
  if (auto twice = same_name_twice(files, final_paths, checks.keys))
    return failed(std::move(*twice));
  // A folder the next start would not search is refused before anything is made in it.
  if (auto refused = rt.queue_journals->list_batch_folder(save_dir))
    return failed(std::move(*refused));
  new_ids = new_task_ids(files.size());
  auto workers = std::make_shared<BatchWorkers>();
  workers->shared = {app, rt, repo_id, save_dir_text, mirror_url, token};
  const std::string journal_name = new_ids.front();
  // However the batch ends, it registers nothing more: its journal may go once it is settled.
  struct Sealed {
    const DownloadRuntime& rt;
    const std::shared_ptr<QueueJournal>& journal;
    ~Sealed() { rt.queue_journals->seal(journal); }
  } sealed{rt, workers->journal};
  reserve_workers(*workers, checks);
  // The files are taken in groups: each group is checked, registered and its workers queued
  // before the next is looked at, so the first transfers run while the rest of a large batch
  // is still checked. A refused file ends the batch; the files before it, those of earlier
  // groups included, stay registered and go on (a batch is not undone).
  constexpr size_t kGroup = 256;
  std::vector<std::string> ids;
  ids.reserve(files.size());
  std::optional<AppError> failure;
  for (size_t first = 0; first < files.size() && !failure; first += kGroup) {
    CheckedFiles checked = check_files(checks, first, std::min(files.size(), first + kGroup));
    // Once the save folder is there (the first group's checks make it).
    if (first == 0 && !checked.tasks.empty())
      workers->journal = rt.queue_journals->open(save_dir, journal_name);
    std::vector<DownloadSession> sessions = make_workers(*workers, first, checked.tasks, files);
    if (checked.tasks.empty()) {
      failure = std::move(checked.failure);
      break;
    }
    failure =
        register_and_queue(rt, workers, first, std::move(checked.tasks), std::move(sessions), ids);
    if (!failure) failure = std::move(checked.failure);
  }
  if (failure) return failed(std::move(*failure));
  return ids;
}

}  // namespace brisel::queue
