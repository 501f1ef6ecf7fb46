// The import of an unfinished download from its side file: its files moved to a new task's
// names beside the side file, and the task registered as Paused.
#pragma once

#include <functional>
#include <string>

#include "base/app_error.h"
#include "base/expected.h"
#include "queue/new_tasks.h"
#include "queue/runtime.h"
#include "support/host.h"

namespace brisel::queue {

// The id of the new task. `stored_source` is asked where the task fetches from once its files
// have moved (the stored mirror and token).
Expected<std::string, AppError> import_unfinished_download(
    const DownloadRuntime& rt, const AppHandle& app, const std::string& meta_path,
    const std::function<FetchSource()>& stored_source);

}  // namespace brisel::queue
