// The targets of other processes' unfinished downloads, as their folders record them: every
// side file ("<id>.part.meta") and every open record of a queue journal ("<id>.part.queue") in a
// folder that is not of a task of this process. Another process's download (running, waiting for
// a slot or paused) and one whose process has ended, which its next start brings back, alike. A
// side file is judged by that start's own check, without its lock: one it would skip (a final
// path outside its folder, a partial file that is not a regular file, a record of another task's
// partial file, every byte received) holds nothing, and one it brings back holds the final path
// it gives it (that of a moved folder taken into the side file's folder).
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "files/file_key.h"
#include "queue/runtime.h"

namespace brisel::queue {

class OtherTargets {
 public:
  explicit OtherTargets(const DownloadRuntime& rt) : rt_(rt) {}

  // Whether a download of another process records the file `target_key` (a key of `keys`) in
  // the folder `dir`. Each folder is read once, at its first question.
  bool holds(FileKeys& keys, const std::filesystem::path& dir, const std::string& target_key);

 private:
  const std::unordered_set<std::string>& targets_in(FileKeys& keys,
                                                    const std::filesystem::path& dir);
  const DownloadRuntime& rt_;
  std::unordered_map<std::string, std::unordered_set<std::string>> by_folder_;
};

}  // namespace brisel::queue
