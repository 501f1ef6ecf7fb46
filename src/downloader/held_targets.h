// The final paths the tasks of the table will still write: a task that would write one of
// them too is refused.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/app_error.h"

namespace brisel {
struct DownloadRuntime;
}

namespace brisel::downloader {

// The form of a final path two tasks are compared by: "a.bin" beside "./a.bin" is one file.
std::string target_key(const std::filesystem::path& p);

// Whether anything stands at the path (stat follows links: a dangling one is nothing).
bool path_exists(const std::filesystem::path& p);

// The refusal of a task whose final path another task holds.
AppError target_held(const std::string& path);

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
