// Start-up recovery: unfinished downloads of the download folder and of the folders of earlier
// batches come back as Paused tasks.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/part_meta.h"
#include "queue/new_tasks.h"
#include "queue/runtime.h"
#include "support/host.h"

namespace brisel::queue {

inline constexpr const char* kRecoveryTarget = "kelvorn_brisel_lib::downloader::recovery";

// Pushed to the page when a recovery that brought tasks back has ended, with the payload
// {"recovered":N}: the recovery runs beside the page's first look at the task list, which may
// have come before the tasks did.
inline constexpr const char* kTasksRecoveredEvent = "tasks-recovered";

// The side files ("*.part.meta", regular files, case-sensitive) directly in `dir`, in the
// order the folder lists them. Blocking.
std::vector<std::filesystem::path> scan_part_meta_files(const std::filesystem::path& dir);

// The task a side file's name gives: "<id>.part.meta" (and "<id>.part.part.meta") -> "<id>";
// none for a name that is not UTF-8.
std::optional<std::string> side_file_task_id(const std::filesystem::path& path);

// The final path recover_pending_tasks brings the download of the side file at `path`, of the
// task `id`, back with (by the same checks), or none when it skips it; read without the side
// file's lock, for the readers of other processes' side files. Blocking.
std::optional<std::string> start_up_final_path(const std::filesystem::path& path,
                                               const std::string& id);
// The same of a record that would become the side file at `path` (a left queue journal's, which
// the start-up writes as its side file first).
std::optional<std::string> start_up_final_path(const std::filesystem::path& path,
                                               const std::string& id, PartMeta record);

// Rebuilds a Paused task for each side file of `dir`, and of every folder the queue index lists,
// whose partial file is not yet complete (or missing: the task comes back at 0 bytes), whose
// final path lies inside its folder (or inside the folder it was written in, when the side file
// moved: the final path is then taken into its folder) and that no other process holds; one per
// file, by its key (the one with the most bytes held: the others' files are removed). Removes side
// files whose partial file is missing and whose final file is in place. The tasks fetch from
// `source`: the stored mirror and token, as an import takes them (a private repository needs the
// token after a restart as well). Answers the number of tasks brought back. Blocking: run it on
// the blocking pool.
uint32_t recover_pending_tasks(const std::filesystem::path& dir, const DownloadRuntime& rt,
                               const FetchSource& source = {});

// Runs recover_pending_tasks as a background task; when it brought tasks back, pushes
// kTasksRecoveredEvent through `app`. `done` runs when it has finished.
void start_recovery(std::filesystem::path dir, DownloadRuntime rt, FetchSource source,
                    AppHandle app, std::function<void()> done);

}  // namespace brisel::queue
