// The records of new tasks: a batch's Pending ones, and the Paused ones an unfinished download
// found on disk comes back as (the start-up recovery and an import).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "models/download_task.h"
#include "models/part_meta.h"

namespace brisel::queue {

// Where a task fetches from: the mirror and the token it was given or that are stored.
struct FetchSource {
  std::optional<std::string> mirror_url;
  std::optional<std::string> token;
};

DownloadTask new_task(std::string id, std::string repo_id, std::string filename,
                      const std::filesystem::path& save_path, uint64_t total, uint64_t downloaded,
                      DownloadState status);

// The table entry of the unfinished download that `meta` records, its files in `dir`: Paused
// at the side file's bytes, never replacing a file already at its final path.
DownloadSession paused_session_from(std::string id, const PartMeta& meta,
                                    const std::filesystem::path& dir, FetchSource source);

}  // namespace brisel::queue
