// The resume of a Paused task: from the bytes its partial file holds, in a slot free now.
#pragma once

#include <string>

#include "base/app_error.h"
#include "base/expected.h"
#include "queue/runtime.h"
#include "support/host.h"

namespace brisel::queue {

Expected<void, AppError> resume_download(const DownloadRuntime& rt, const AppHandle& app,
                                         const std::string& task_id);

}  // namespace brisel::queue
