// What the Failed tasks left on disk: a Failed task's side file and partial file stay for a
// later start, until the next batch for its file replaces the task and removes them.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace brisel::downloader {

// The lexical form of a final path (the files Failed tasks left are listed by it): "a.bin"
// beside "./a.bin" is one file.
std::string target_key(const std::filesystem::path& p);

// The files of a Failed task (its side file, and its partial file, stay for a later start).
struct FailedTaskFiles {
  std::string id;
  std::filesystem::path dir;
};

// The files the Failed tasks left, by their final path (as target_key): kept as a task fails,
// taken by the next batch for that file.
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

}  // namespace brisel::downloader
