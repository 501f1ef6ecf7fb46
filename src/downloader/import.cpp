#include "downloader/import.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "downloader/held_targets.h"
#include "downloader/recovery.h"
#include "downloader/task_id.h"
#include "models/download_event.h"
#include "models/download_task.h"
#include "models/part_meta.h"
#include "support/path_within.h"
#include "support/utf8.h"

namespace brisel::downloader {

namespace fs = std::filesystem;

namespace {

std::string lossy(const fs::path& p) {
  return utf8_lossy(p.string());
}

// "<task id>.part": the only name a partial file of ours has.
bool is_partial_file_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".part";
  return name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix &&
         is_task_id(name.substr(0, name.size() - kSuffix.size()));
}

}  // namespace

Expected<std::string, AppError> import_unfinished_download(
    const DownloadRuntime& rt, const AppHandle& app, const std::string& meta_path_text,
    const std::function<FetchSource()>& stored_source) {
  const fs::path meta_path(meta_path_text);
  auto text = read_text_file(meta_path);
  if (!text)
    return unexpected(
        AppError::io(fmt::format("Failed to read .part.meta: {}", text.error().detail)));
  auto parsed = parse_part_meta(*text);
  if (!parsed)
    return unexpected(AppError::download_failed(
        fmt::format("Failed to parse .part.meta: {}", json_app_error(parsed.error()).detail)));
  PartMeta meta = std::move(*parsed);
  if (meta.schema_version != 1)
    return unexpected(AppError::download_failed(
        fmt::format("Unsupported schema version: {}, expected 1", meta.schema_version)));
  if (!path_exists(meta.part_path))
    return unexpected(AppError::download_failed(
        fmt::format("Corresponding .part file not found: {}", meta.part_path)));
  // The side file comes from outside: its paths are checked before anything is moved. The
  // partial file must be one of ours (a later cancel deletes it), and the finished file must
  // land beside the side file, not wherever the side file names.
  struct stat part_st;
  if (::lstat(meta.part_path.c_str(), &part_st) != 0 || !S_ISREG(part_st.st_mode))
    return unexpected(AppError::download_failed(
        fmt::format("The .part file is not a regular file: {}", meta.part_path)));
  if (!is_partial_file_name(fs::path(meta.part_path).filename().string()))
    return unexpected(AppError::download_failed(
        fmt::format("The .part file is not named <task id>.part: {}", meta.part_path)));
  if (!is_safe_final_path(meta.final_path))
    return unexpected(AppError::download_failed(
        fmt::format("The final path must be absolute and without '..': {}", meta.final_path)));
  fs::path dir = meta_path.has_filename() ? meta_path.parent_path() : fs::path(".");
  if (!path_within(dir.empty() ? fs::path(".") : dir, fs::path(meta.final_path).parent_path()))
    return unexpected(AppError::download_failed(fmt::format(
        "The final path must lie in the folder of the .part.meta file: {}", meta.final_path)));
  // From the check of the list to the registration: the start-up recovery, which may be
  // bringing back this very side file, takes the same claims for each one it registers.
  std::lock_guard claims(*rt.claims);
  {
    // A task still in the list owns this partial file: a second task for it would make two
    // transfers write one file.
    auto same = [](const fs::path& a, const fs::path& b) {
      std::error_code ec;
      return a == b || fs::equivalent(a, b, ec);
    };
    auto table = rt.task_table->read();
    for (auto& [other_id, s] : *table) {
      const DownloadState& st = s.task.status;
      if (st.is(DownloadState::Kind::Completed) || st.is(DownloadState::Kind::Cancelled) ||
          st.is(DownloadState::Kind::Failed))
        continue;
      fs::path other_dir = s.part_dir ? *s.part_dir : fs::path(s.task.save_path).parent_path();
      if (same(part_path_for(other_dir, other_id), fs::path(meta.part_path)) ||
          same(meta_path_for(other_dir, other_id), meta_path))
        return unexpected(AppError::download_failed(
            fmt::format("Task '{}' is already in the download list", other_id)));
    }
  }
  if (held_targets(rt, true).count(target_key(meta.final_path)))
    return unexpected(target_held(meta.final_path));

  std::string id = new_task_id();
  fs::path new_part = part_path_for(dir, id);
  std::error_code ec;
  fs::rename(meta.part_path, new_part, ec);
  if (ec)
    return unexpected(
        AppError::io(fmt::format("Failed to rename .part file: {}", io_error_description(ec))));
  meta.part_path = lossy(new_part);
  if (auto r = save_part_meta(dir, id, meta); !r) return unexpected(r.error());
  fs::remove(meta_path, ec);

  DownloadSession session = paused_session_from(id, meta, dir, stored_source());
  {
    auto table = rt.task_table->write();
    table->insert_or_assign(id, std::move(session));
  }
  (void)emit_download_event(app, DownloadEvent::paused(id, meta.downloaded_bytes, 0, 1));
  return id;
}

}  // namespace brisel::downloader
