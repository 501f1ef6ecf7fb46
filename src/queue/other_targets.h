// The targets of other processes' unfinished downloads, as their folders record them: every
// side file ("<id>.part.meta") and every open record of a queue journal ("<id>.part.queue") in a
// folder that is not of a task of this process. Another process's download (running, waiting for
// a slot or paused) and one whose process has ended, which its next start brings back, alike. A
// side file is judged by that start's own check, without its lock: one it would skip (a final
// path outside its folder, a partial file that is not a regular file, a record of another task's
// partial file, every byte received) holds nothing, and one it brings back holds the final path
// it gives it (that of a moved folder taken into the side file's folder). A record of a journal
// that no live process holds is judged as the side file it stands for, unless its partial file is
// gone: then it is stale (its download never began, or was taken up elsewhere) and holds nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/app_error.h"
#include "files/file_key.h"
#include "queue/runtime.h"

namespace brisel::queue {

// What is known of the download that records a target.
enum class OtherHolder {
  Saving,      // a live process's journal: its download runs, waits for its slot or is paused
  Unfinished,  // a side file or a left journal's record: a download that can be continued
};

// The refusal of a target another process's download records, saying what is known of it.
AppError refusal_for(OtherHolder holder, const std::string& path);

class OtherTargets {
 public:
  explicit OtherTargets(const DownloadRuntime& rt) : rt_(rt) {}

  // Whether a download of another process records the file `target_key` (a key of `keys`) in
  // the folder `dir`. Each folder is read once, at its first question.
  bool holds(FileKeys& keys, const std::filesystem::path& dir, const std::string& target_key) {
    return holder(keys, dir, target_key).has_value();
  }
  // The same, with what is known of that download.
  std::optional<OtherHolder> holder(FileKeys& keys, const std::filesystem::path& dir,
                                    const std::string& target_key);

 private:
  using Targets = std::unordered_map<std::string, OtherHolder>;
  const Targets& targets_in(FileKeys& keys, const std::filesystem::path& dir);
  const DownloadRuntime& rt_;
  std::unordered_map<std::string, Targets> by_folder_;
};

}  // namespace brisel::queue
