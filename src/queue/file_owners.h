// The files the unfinished tasks will still write: the final path and the partial file of every
// task that is not Completed, Failed or Cancelled, each by its file's key (file_key.h). A task
// that would write one of them too is refused.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/file_key.h"

namespace brisel::queue {

// What one task owns, as keys.
struct OwnedFiles {
  std::string target;   // its final path
  std::string partial;  // its partial file ("<id>.part" in its folder)
};

// The index of the files the tasks own: kept when a task is registered and when it reaches a final
// state, so that no check looks at every task. Safe to use from any thread; its lock is held for
// the in-memory step only and is taken inside the task table's, never around it.
class FileOwners {
 public:
  // Registers the task's files unless another task holds its final path or its partial file;
  // answers that task's id then, and registers nothing.
  std::optional<std::string> hold_if_free(const std::string& task_id, OwnedFiles files);
  // Registers the task's files whoever else holds them (a task brought back from its side file
  // beside another for one file: they are kept apart when one of them runs).
  void hold(const std::string& task_id, OwnedFiles files);
  // The task no longer holds anything (a final state, or a registration undone). True when it
  // was the last task that held files.
  bool release(const std::string& task_id);

  // The tasks that hold the final path `target_key`.
  std::vector<std::string> find_target(const std::string& target_key) const;
  // The task that holds the partial file `partial_key`.
  std::optional<std::string> find_partial(const std::string& partial_key) const;
  // The key of the final path the task holds.
  std::optional<std::string> target_of(const std::string& task_id) const;

  // The task holding files was imported from the side file `side_file_key` (which the import
  // then removes): a second import of that path names it until the task lets its files go.
  void note_import(const std::string& task_id, std::string side_file_key);
  // The task imported from the side file `side_file_key` that still holds its files.
  std::optional<std::string> imported_from(const std::string& side_file_key) const;

  size_t size() const;

 private:
  void insert_locked(const std::string& task_id, OwnedFiles files);
  void erase_locked(const std::string* id, const OwnedFiles& files);

  mutable std::mutex mu_;
  // Each text once: a task's id and keys are in its record here (which never moves), and the
  // two look-ups name them. Copies of them in the look-ups were a third of what a batch of
  // 10,000 small files left behind: made between the task records and let go as each file
  // ended, they left holes the allocator keeps.
  std::unordered_map<std::string, OwnedFiles> by_task_;
  std::unordered_multimap<std::string_view, const std::string*> targets_;  // to the task's id
  std::unordered_map<std::string_view, const std::string*> partials_;
  // Task id -> the key of the side file it was imported from; imports only, so few.
  std::map<std::string, std::string, std::less<>> imported_;
};

// The keys of what a task with the id `task_id` owns: its final path, and its partial file in
// `part_dir`.
OwnedFiles owned_files(FileKeys& keys, const std::filesystem::path& final_path,
                       const std::filesystem::path& part_dir, const std::string& task_id);
// The same, for a task whose final path's key `target_key` is known already.
OwnedFiles owned_files_with_target(FileKeys& keys, std::string target_key,
                                   const std::filesystem::path& part_dir,
                                   const std::string& task_id);

}  // namespace brisel::queue
