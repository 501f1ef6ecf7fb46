// The checks of a batch's files before any is registered: the names, the folders made and
// written in, the files already there, and the owner of each file's final path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "files/file_key.h"
#include "files/name_probe.h"
#include "models/download_task.h"
#include "queue/failed_task_files.h"
#include "queue/file_owners.h"
#include "queue/other_targets.h"
#include "queue/runtime.h"
#include "queue/start_batch.h"

namespace brisel::queue {

using FinalPaths = std::vector<Expected<std::filesystem::path, AppError>>;

// Each file's final path, worked out once for the names' check and the file's own check.
FinalPaths final_paths_of(const std::vector<FileDownloadSpec>& files,
                          const std::filesystem::path& save_dir);

// Two files of the batch saved under one name (or, where the folder ignores case, under two
// cases of one): the batch is refused before anything starts.
std::optional<AppError> same_name_twice(const std::vector<FileDownloadSpec>& files,
                                        const FinalPaths& final_paths, FileKeys& keys);

// What the checks of a batch's groups share.
struct BatchChecks {
  const DownloadRuntime& rt;
  const std::filesystem::path& save_dir;
  const std::string& repo_id;
  std::vector<FileDownloadSpec>& files;
  FinalPaths& final_paths;
  std::vector<std::string>& new_ids;
  // The files Failed tasks left (a batch for one of their files removes them).
  FailedFilesIndex* failed;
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
  // The largest file each folder's file system stores, where it has such a limit.
  std::unordered_map<std::string, std::optional<uint64_t>> largest;
  // The targets other processes' downloads record in the folders looked at.
  std::optional<OtherTargets> others;
};

// The task records of the files up to the first one refused, and that refusal.
struct CheckedFiles {
  std::vector<DownloadTask> tasks;
  std::optional<AppError> failure;
};

// The files from `first` to `end` are checked and their task records made in turn, up to the
// first one refused. Nothing else that outlives this is made here: the task records stay for
// the whole process.
CheckedFiles check_files(BatchChecks& b, size_t first, size_t end);

}  // namespace brisel::queue
