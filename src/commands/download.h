// The download commands: batch start with its per-file workers, pause, cancel, task list,
// resume and the import of an unfinished download.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "downloader/runtime.h"
#include "support/app_error.h"
#include "support/expected.h"
#include "support/host.h"
#include "support/json.h"

namespace brisel {

inline constexpr const char* kDownloadTarget = "kelvorn_brisel_lib::commands::download";

struct FileDownloadSpec {
  std::string filename;
  uint64_t size = 0;
  std::optional<std::string> sha256;
  std::optional<std::string> rename_to;
};

// Reads one requested file (object or 4-element array form); the reader's error text on
// failure ("invalid type: ..., expected struct FileDownloadSpec", "missing field `size`", ...).
Expected<FileDownloadSpec, std::string> parse_file_spec(const SortedJson& v);
Expected<std::vector<FileDownloadSpec>, std::string> parse_file_specs(const SortedJson& v);

// The longest name of one path part and the longest path the file system takes.
inline constexpr size_t kMaxNameBytes = 255;
inline constexpr size_t kMaxPathBytes = 4096;

// The final path of `local_name` inside `save_dir`; a Validation error when the name would
// leave the folder (absolute, rooted, a ".." component, or a NUL character), when a part of it
// is longer than kMaxNameBytes or the path reaches kMaxPathBytes, and when it ends in ".part"
// or ".part.meta" (the names of an unfinished download's own files). Links are not looked at.
Expected<std::filesystem::path, AppError> final_path_in(const std::filesystem::path& save_dir,
                                                        const std::string& local_name);

Expected<std::vector<std::string>, AppError> start_download_batch(
    const DownloadRuntime& rt, const AppHandle& app, const std::string& repo_id,
    std::vector<FileDownloadSpec> files, const std::string& save_dir,
    const std::optional<std::string>& mirror_url, const std::optional<std::string>& token);

Expected<void, AppError> pause_download(const DownloadRuntime& rt, const AppHandle& app,
                                        const std::string& task_id);
Expected<void, AppError> cancel_download(const DownloadRuntime& rt, const AppHandle& app,
                                         const std::string& task_id);
// Every task as its JSON object (keys ascending); tasks that cannot be written are left out.
Json get_download_tasks(const DownloadRuntime& rt);
// The same as JSON text. Calls at the same time share one text (written after each of them
// came), so that their memory is that of a few answers, however many they are.
std::shared_ptr<const std::string> get_download_tasks_text(const DownloadRuntime& rt);
Expected<void, AppError> resume_download(const DownloadRuntime& rt, const AppHandle& app,
                                         const std::string& task_id);
Expected<std::string, AppError> import_unfinished_download(const DownloadRuntime& rt,
                                                           const AppHandle& app,
                                                           const std::string& meta_path);

}  // namespace brisel
