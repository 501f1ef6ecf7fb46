#include "downloader/start_batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_set>

#include <fmt/format.h>

#include "downloader/engine.h"
#include "downloader/held_targets.h"
#include "downloader/new_tasks.h"
#include "downloader/queue_journal.h"
#include "downloader/task_id.h"
#include "downloader/transfer_inputs.h"
#include "models/download_task.h"
#include "models/part_meta.h"
#include "models/side_file_names.h"
#include "support/file_key.h"
#include "support/log.h"
#include "support/name_probe.h"
#include "support/path_within.h"
#include "support/text.h"
#include "support/utf8.h"

namespace brisel::downloader {

namespace fs = std::filesystem;

namespace {

AppError outside_save_folder(const std::string& local_name) {
  return AppError::validation(
      fmt::format("File name '{}' would place the file outside the save folder", local_name));
}

}  // namespace

Expected<fs::path, AppError> final_path_in(const fs::path& save_dir,
                                           const std::string& local_name) {
  // The name's parts as the path type splits them (runs of "/" between them), in one pass over
  // the text: a batch of thousands of files checks each of its names here.
  const std::string_view text = local_name;
  bool escapes = text.find('\0') != std::string_view::npos || text.starts_with('/');
  bool too_long = false;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('/', at), text.size());
    const std::string_view part = text.substr(at, end - at);
    if (part == "..") escapes = true;
    if (part.size() > kMaxNameBytes) too_long = true;
    at = end + 1;
  }
  if (escapes) return unexpected(outside_save_folder(local_name));
  if (too_long)
    return unexpected(AppError::validation(
        fmt::format("File name '{}' has a part longer than {} bytes", local_name, kMaxNameBytes)));
  // The last part: empty after a final "/".
  const std::string_view name = text.substr(text.rfind('/') + 1);
  // A name that ends as a folder would make a folder and a task that never produces a file.
  if (!text.empty() && (name.empty() || name == "."))
    return unexpected(
        AppError::validation(fmt::format("File name '{}' names a folder, not a file", local_name)));
  // Recovery and import take such names for the files of an unfinished download of ours.
  for (std::string_view ours : kUnfinishedSuffixes)
    if (name.ends_with(ours))
      return unexpected(AppError::validation(fmt::format(
          "File name '{}' ends in {}, which is kept for unfinished downloads", local_name, ours)));
  fs::path final_path = save_dir / local_name;
  if (final_path.native().size() >= kMaxPathBytes)
    return unexpected(AppError::validation(
        fmt::format("File name '{}' makes a path of {} bytes or more", local_name, kMaxPathBytes)));
  return final_path;
}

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
    in.first_run = true;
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

using FinalPaths = std::vector<Expected<fs::path, AppError>>;

// Each file's final path, worked out once for the names' check and the file's own check.
FinalPaths final_paths_of(const std::vector<FileDownloadSpec>& files, const fs::path& save_dir) {
  FinalPaths out;
  out.reserve(files.size());
  for (const FileDownloadSpec& file : files)
    out.push_back(final_path_in(save_dir, file.rename_to ? *file.rename_to : file.filename));
  return out;
}

// A name without "." parts or repeated "/": its own normal form.
bool plain_parts(std::string_view name) {
  return !name.starts_with("./") && !name.ends_with("/.") &&
         name.find("//") == std::string_view::npos && name.find("/./") == std::string_view::npos;
}

// The key two names of one batch share when they lead to one file. Every final path of a batch
// is the save folder followed by a name without "..", so two are one file exactly when their
// names are lexically the same.
std::string name_key(std::string_view name) {
  if (plain_parts(name)) return std::string(name);
  return fs::path(name).lexically_normal().native();
}

// Two files of the batch saved under one name: the batch is refused before anything starts.
std::optional<AppError> same_name_twice(const std::vector<FileDownloadSpec>& files,
                                        const FinalPaths& final_paths) {
  std::unordered_set<std::string> named;
  named.reserve(final_paths.size());
  for (size_t k = 0; k < files.size(); ++k)
    if (final_paths[k] &&
        !named.insert(name_key(files[k].rename_to ? *files[k].rename_to : files[k].filename))
             .second)
      return AppError::download_failed(
          fmt::format("Two files of the batch would be saved as {}", final_paths[k]->string()));
  return std::nullopt;
}

// What the checks of a batch's groups share.
struct BatchChecks {
  const DownloadRuntime& rt;
  const fs::path& save_dir;
  const std::string& repo_id;
  std::vector<FileDownloadSpec>& files;
  FinalPaths& final_paths;
  std::vector<std::string>& new_ids;
  // The files Failed tasks left (a batch for one of their files removes them).
  FailedTasksFiles* failed;
  // What was learnt of the folders: their real places and how they treat case, the characters
  // their file systems take.
  FileKeys keys;
  NameProbe names;
  bool save_dir_checked = false;
  // Folders this call has made or found: a thousand files in one folder check it once.
  std::unordered_set<std::string> folders;
  // Folders this call made that hold nothing but its own files (no folder made in them since):
  // no file of another can stand at a path in them, so none is looked for.
  std::unordered_set<std::string> fresh;
};

// The deepest folder of `dir` and above that exists.
fs::path existing_folder(fs::path dir) {
  struct stat st;
  while (!dir.empty() && ::stat(dir.c_str(), &st) != 0 && dir.has_relative_path())
    dir = dir.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// A folder the batch writes in (the save folder, or one of a final file) that exists but
// cannot be written is refused before anything is fetched, like one that cannot be made.
std::optional<AppError> unwritable(const fs::path& dir) {
  if (::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) == 0) return std::nullopt;
  const std::error_code ec(errno, std::generic_category());
  return AppError::io(
      fmt::format("Cannot write to directory '{}': {}", dir.string(), io_error_description(ec)));
}

// The task records of the files up to the first one refused, and that refusal.
struct CheckedFiles {
  std::vector<DownloadTask> tasks;
  std::optional<AppError> failure;
};

// The files from `first` to `end` are checked and their task records made in turn, up to the
// first one refused. Nothing else that outlives this is made here: the task records stay for
// the whole process.
CheckedFiles check_files(BatchChecks& b, size_t first, size_t end) {
  CheckedFiles out;
  std::vector<DownloadTask>& tasks = out.tasks;
  tasks.reserve(end - first);
  for (size_t k = first; k < end; ++k) {
    FileDownloadSpec& file = b.files[k];
    const std::string& local = file.rename_to ? *file.rename_to : file.filename;
    auto& final_path = b.final_paths[k];
    if (!final_path) {
      out.failure = final_path.error();
      break;
    }
    // Folders this call has checked and made need no second look.
    fs::path parent = final_path->parent_path();
    const bool known_folder = b.folders.count(parent.native()) != 0;
    // The name's text stays inside; a link among its folders must not lead out either.
    if (!known_folder && !path_within(b.save_dir, parent)) {
      out.failure = outside_save_folder(local);
      break;
    }
    // A name of plain parts names its folders as the fresh ones are written.
    const bool plain = plain_parts(local);
    const bool in_fresh = plain && known_folder && b.fresh.count(parent.native()) != 0;
    if (!in_fresh && path_exists(*final_path)) {
      out.failure = AppError::file_already_exists(fmt::format("File already exists: {}", local));
      break;
    }
    std::string key;
    if (b.failed && !b.failed->empty()) key = target_key(*final_path);
    // A name the folder's file system would refuse fails here, not after the whole file.
    if (auto c =
            b.names.refused_character(known_folder ? parent : existing_folder(parent), local)) {
      out.failure = AppError::validation(
          fmt::format("File name '{}' holds '{}', which the file system of '{}' does not "
                      "allow in a name",
                      local, shown_character(*c), b.save_dir.string()));
      break;
    }
    // The file's claim: of two tasks for one file (through a link, or in another case where
    // the folder ignores case), the second is refused.
    const std::string& id = b.new_ids[k];
    if (b.rt.held->hold_if_free(id, held_files(b.keys, *final_path, b.save_dir, id))) {
      out.failure = target_held(final_path->string());
      break;
    }
    if (!parent.empty() && !known_folder) {
      std::error_code ec;
      const bool made = fs::create_directories(parent, ec);
      if (ec && !fs::is_directory(parent)) {
        b.rt.held->release(id);
        out.failure = AppError::io(fmt::format("Failed to create directory '{}': {}",
                                               parent.string(), io_error_description(ec)));
        break;
      }
      std::optional<AppError> refused;
      if (!b.save_dir_checked) refused = unwritable(b.save_dir);
      b.save_dir_checked = true;
      if (!refused && !made) refused = unwritable(parent);
      if (refused) {
        b.rt.held->release(id);
        out.failure = std::move(refused);
        break;
      }
      b.folders.insert(parent.native());
      if (made && !ec && plain) {
        // The folders above it now hold a folder, which a later file's name may be.
        for (fs::path up = parent.parent_path(); !b.fresh.empty() && up != up.parent_path();
             up = up.parent_path())
          b.fresh.erase(up.native());
        b.fresh.insert(parent.native());
      } else if (made) {
        b.fresh.clear();  // its folders' texts may not match theirs: none is taken as fresh
      }
    }
    // A failed run's files of this file would come back beside the new task's at the next
    // start: they go now.
    if (b.failed && !b.failed->empty())
      for (const LeftFiles& left : b.failed->take(key)) remove_left_files(left);
    tasks.push_back(new_task(std::move(b.new_ids[k]), b.repo_id, std::move(file.filename),
                             *final_path, file.size, 0, DownloadState::pending()));
    tasks.back().sha256_expected = file.sha256;
  }
  return out;
}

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
      queued.push_back({f.id, f.side_record()});
    }
    if (auto recorded =
            rt.queue_journals->record(workers->journal, workers->shared.save_dir, queued);
        !recorded)
      return std::move(recorded).error();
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
  if (auto twice = same_name_twice(files, final_paths)) return failed(std::move(*twice));
  std::vector<std::string> new_ids = new_task_ids(files.size());
  BatchChecks checks{rt, save_dir, repo_id, files, final_paths, new_ids, rt.failed_files.get(),
                     {}, {},       false,   {},    {}};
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

}  // namespace brisel::downloader
