// The start of a batch: the files of one repository checked, registered as Pending tasks and
// queued for the download slots, each with its side file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/app_error.h"
#include "base/expected.h"
#include "queue/batch_names.h"
#include "queue/runtime.h"
#include "support/host.h"

namespace brisel::queue {

// The batch start logs under the target its log lines have always had.
inline constexpr const char* kDownloadTarget = "kelvorn_brisel_lib::commands::download";

struct FileDownloadSpec {
  std::string filename;
  uint64_t size = 0;
  std::optional<std::string> sha256;
  std::optional<std::string> rename_to;
};

// The ids of the tasks registered, smallest file first. A refusal of the whole batch comes
// before anything is registered; a file refused later leaves the ones before it registered and
// starting, and the refusal is the answer.
Expected<std::vector<std::string>, AppError> start_download_batch(
    const DownloadRuntime& rt, const AppHandle& app, const std::string& repo_id,
    std::vector<FileDownloadSpec> files, const std::string& save_dir,
    const std::optional<std::string>& mirror_url, const std::optional<std::string>& token);

}  // namespace brisel::queue
