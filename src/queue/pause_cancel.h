// Pause and cancel of a task: the signal to its transfer, or the whole move of a task that has
// no transfer running.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/app_error.h"
#include "base/expected.h"
#include "models/download_event.h"
#include "models/download_task.h"
#include "models/side_file_lock.h"
#include "queue/runtime.h"
#include "support/host.h"

namespace brisel::queue {

Expected<void, AppError> pause_download(const DownloadRuntime& rt, const AppHandle& app,
                                        const std::string& task_id);
Expected<void, AppError> cancel_download(const DownloadRuntime& rt, const AppHandle& app,
                                         const std::string& task_id);

// What is left of a Paused task's cancel once the table has it: its files and its event.
struct IdleCancel {
  std::filesystem::path dir;
  DownloadEvent event;
};

// The table part of an idle cancel; the caller holds the write lock, then removes the side
// files and pushes the event once it has let go of it (finish_idle_cancel). The files are
// removed under the side file's claim (`held_lock`, or one taken here); while another process
// holds it they are left to that process.
std::optional<IdleCancel> cancel_idle_locked(DownloadSession& s, const std::string& task_id);
void finish_idle_cancel(const DownloadRuntime& rt, const AppHandle& app, const std::string& task_id,
                        const IdleCancel& c, const SideFileLock* held_lock = nullptr);

}  // namespace brisel::queue
