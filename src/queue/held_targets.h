// The files the unfinished tasks will still write: the final path and the partial file of every
// task that is not Completed, Failed or Cancelled, each by its file's key (file_key.h). A task
// that would write one of them too is refused.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "files/file_key.h"
#include "support/app_error.h"

namespace brisel {
struct DownloadRuntime;
}

namespace brisel::downloader {

// What one task holds, as keys.
struct HeldFiles {
  std::string target;   // its final path
  std::string partial;  // its partial file ("<id>.part" in its folder)
};

// The index of held files: kept when a task is registered and when it reaches a final state,
// so that no check looks at every task. Safe to use from any thread; its lock is held for the
// in-memory step only and is taken inside the task table's, never around it.
class HeldTargets {
 public:
  // Registers the task's files unless another task holds its final path or its partial file;
  // answers that task's id then, and registers nothing.
  std::optional<std::string> hold_if_free(const std::string& task_id, HeldFiles files);
  // Registers the task's files whoever else holds them (a task brought back from its side file
  // beside another for one file: they are kept apart when one of them runs).
  void hold(const std::string& task_id, HeldFiles files);
  // The task no longer holds anything (a final state, or a registration undone).
  void release(const std::string& task_id);

  // The tasks that hold the final path `target_key`.
  std::vector<std::string> find_target(const std::string& target_key) const;
  // The task that holds the partial file `partial_key`.
  std::optional<std::string> find_partial(const std::string& partial_key) const;
  // The key of the final path the task holds.
  std::optional<std::string> target_of(const std::string& task_id) const;

  size_t size() const;

 private:
  void insert_locked(const std::string& task_id, HeldFiles files);

  mutable std::mutex mu_;
  std::unordered_map<std::string, HeldFiles> by_task_;
  std::unordered_multimap<std::string, std::string> targets_;
  std::unordered_map<std::string, std::string> partials_;
};

// The keys of what a task with the id `task_id` holds: its final path, and its partial file in
// `part_dir`.
HeldFiles held_files(FileKeys& keys, const std::filesystem::path& final_path,
                     const std::filesystem::path& part_dir, const std::string& task_id);

// The lexical form of a final path (the files Failed tasks left are listed by it): "a.bin"
// beside "./a.bin" is one file.
std::string target_key(const std::filesystem::path& p);

// Whether anything stands at the path (stat follows links: a dangling one is nothing).
bool path_exists(const std::filesystem::path& p);

// The final paths (as target_key) of the tasks that will still write theirs (a Paused one when
// `paused_holds`), but `except`. The caller holds the runtime's claims.
std::unordered_set<std::string> held_targets(const DownloadRuntime& rt, bool paused_holds,
                                             const std::string& except = {});

// The files of a Failed task (its side file, and its partial file, stay for a later start).
struct LeftFiles {
  std::string id;
  std::filesystem::path dir;
};

// The files the Failed tasks left, by their final path (as target_key): kept as a task fails,
// taken by the next batch for that file.
class FailedTasksFiles {
 public:
  void add(const std::string& target_key, LeftFiles files);
  // The files left for `target_key`, which are no longer listed here.
  std::vector<LeftFiles> take(const std::string& target_key);
  bool empty() const;

 private:
  mutable std::mutex mu_;
  std::unordered_multimap<std::string, LeftFiles> by_target_;
};

// Removes a Failed task's files, unless another process has taken them up meanwhile: a new
// task for its file replaces it, and the two never come back together.
void remove_left_files(const LeftFiles& files);

}  // namespace brisel::downloader
