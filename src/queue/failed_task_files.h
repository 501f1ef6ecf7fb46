// What the Failed tasks left on disk: a Failed task's side file and partial file stay for a
// later start, until the next batch for its file replaces the task: that batch's task goes on
// from the failed task's bytes when they are intact and its side file vouches for them, and
// removes them otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace brisel::queue {

// The files of a Failed task (its side file, and its partial file, stay for a later start).
struct FailedTaskFiles {
  std::string id;
  std::filesystem::path dir;
};

// The files the Failed tasks left, by the key of their final path (file_key.h, as the file
// owners hold it): kept as a task fails, taken by the next batch for that file, through
// whatever path it names the file.
class FailedFilesIndex {
 public:
  void add(const std::string& target_key, FailedTaskFiles files);
  // The files left for `target_key`, which are no longer listed here.
  std::vector<FailedTaskFiles> take(const std::string& target_key);
  bool empty() const;

 private:
  mutable std::mutex mu_;
  std::unordered_multimap<std::string, FailedTaskFiles> by_target_;
};

// Removes a Failed task's files, unless another process has taken them up meanwhile: a new
// task for its file replaces it, and the two never come back together.
void remove_failed_task_files(const FailedTaskFiles& files);

// The new task of a file, as a batch registers it.
struct NewTaskOfFile {
  const std::string& id;
  const std::string& repo_id;
  const std::string& filename;  // the file's path inside the repository
  uint64_t size = 0;
  const std::optional<std::string>& sha256;
  const std::filesystem::path& final_path;
  const std::filesystem::path& part_dir;  // where its partial file and side file go
};

// Takes over the files `left` of a Failed task of the same file for `task`: its partial file
// and side file take the new task's names, when the side file passes the checks of an import and
// records the same file of the same repository (size and digest included) with bytes that the
// partial file holds (the new task's digest, when it names one, is then the side file's). Answers
// the bytes the new task goes on from; 0 when nothing was taken, and the failed task's files are
// then removed (unless another process has taken them up meanwhile), or kept when they fit but
// could not be moved (a full disk).
uint64_t take_over_or_remove(const FailedTaskFiles& left, const NewTaskOfFile& task);

}  // namespace brisel::queue
