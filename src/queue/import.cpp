#include "queue/import.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "base/utf8.h"
#include "engine/engine.h"
#include "files/move_across.h"
#include "models/download_event.h"
#include "models/download_task.h"
#include "models/part_meta.h"
#include "models/side_file_names.h"
#include "queue/file_owners.h"
#include "queue/left_journal.h"
#include "queue/queue_journal.h"
#include "queue/recovery.h"
#include "queue/side_file_check.h"
#include "queue/start_batch.h"
#include "queue/task_id.h"
#include "support/log.h"

namespace brisel::queue {

namespace fs = std::filesystem;
using engine::target_held;

namespace {

// The import's words for what the side file's check found.
AppError refusal(const SideFileProblem& p) {
  switch (p.fault) {
    case SideFileFault::Unreadable:
      return AppError::io(fmt::format("Failed to read .part.meta: {}", p.detail));
    case SideFileFault::Unparsable:
      return AppError::download_failed(fmt::format("Failed to parse .part.meta: {}", p.detail));
    case SideFileFault::OtherSchema:
      return AppError::download_failed(
          fmt::format("Unsupported schema version: {}, expected 1", p.detail));
    case SideFileFault::InUse:
      return target_held(p.detail);
    case SideFileFault::UnsafeFinalPath:
      return AppError::download_failed(
          fmt::format("The final path must be absolute and without '..': {}", p.detail));
    case SideFileFault::FinalOutside:
      return AppError::download_failed(fmt::format(
          "The final path must lie in the folder of the .part.meta file: {}", p.detail));
    case SideFileFault::Finished:
      return AppError::download_failed(
          fmt::format("Corresponding .part file not found: {}", p.detail));
    case SideFileFault::PartNotRegular:
      return AppError::download_failed(
          fmt::format("The .part file is not a regular file: {}", p.detail));
    case SideFileFault::PartNotOurs:
    case SideFileFault::PartOfAnother:
      break;
  }
  return AppError::download_failed(
      fmt::format("The .part file is not named <task id>.part: {}", p.detail));
}

// A short wait for another process that only looks at the file (its start-up, an import).
constexpr std::chrono::milliseconds kPatience{200};

AppError already_listed(const std::string& task_id) {
  return AppError::download_failed(
      fmt::format("Task '{}' is already in the download list", task_id));
}

// The task an import of this process made from the side file at `meta_path`, now gone: picked
// again (a dialog's stale view), it is answered as the download it became, not as a missing file.
std::optional<std::string> imported_before(const DownloadRuntime& rt, const fs::path& meta_path,
                                           const SideFileProblem& p) {
  if (p.fault != SideFileFault::Unreadable) return std::nullopt;
  std::error_code ec;
  if (fs::symlink_status(meta_path, ec).type() != fs::file_type::not_found) return std::nullopt;
  return rt.file_owners->imported_from(FileKeys().key_of(meta_path));
}

// `made_here`: the side file was written from a queue journal's record by this import; one that
// then turns out finished (no partial file, its file in place) goes, as the start-up removes it.
Expected<std::string, AppError> import_side_file(const DownloadRuntime& rt, const AppHandle& app,
                                                 const std::string& meta_path_text,
                                                 const std::function<FetchSource()>& stored_source,
                                                 bool made_here = false) {
  const fs::path meta_path(meta_path_text);
  auto checked =
      check_side_file(meta_path, {.id = {}, .schema_1_only = true, .patience = kPatience});
  if (!checked) {
    if (made_here && checked.error().fault == SideFileFault::Finished)
      if (auto side_file_lock = SideFileLock::take(meta_path)) (void)::unlink(meta_path.c_str());
    if (auto task_id = imported_before(rt, meta_path, checked.error()))
      return unexpected(already_listed(*task_id));
    return unexpected(refusal(checked.error()));
  }
  PartMeta meta = std::move(checked->meta);
  const fs::path& dir = checked->folder;
  FileKeys keys;  // the files' keys, read off the disk before the reservation below
  const std::string part_key = keys.key_of(checked->part);
  std::optional<std::string> meta_part_key;
  if (constexpr std::string_view kMeta = ".meta"; meta_path_text.ends_with(kMeta))
    meta_part_key = keys.key_of(meta_path_text.substr(0, meta_path_text.size() - kMeta.size()));
  std::string id = new_task_id();
  OwnedFiles owned = owned_files(keys, meta.final_path, dir, id);
  {
    // The check of the list and the reservation of the files are one step beside the start-up
    // recovery's (which may be bringing back this very download under its old id): whichever
    // holds the files first has them. Not the file work that follows, which on a slow disk
    // would hold every other import and the recovery behind it.
    std::lock_guard reserving(*rt.import_mutex);
    // A task still in the list owns this partial file (or this side file, its partial file's
    // name with ".meta"): a second task for it would make two transfers write one file.
    auto owner = rt.file_owners->find_partial(part_key);
    if (!owner && meta_part_key) owner = rt.file_owners->find_partial(*meta_part_key);
    if (owner) return unexpected(already_listed(*owner));
    if (rt.file_owners->hold_if_free(id, std::move(owned)))
      return unexpected(target_held(meta.final_path));
    rt.file_owners->note_import(id, keys.key_of(meta_path));
  }
  fs::path new_part = part_path_for(dir, id);
  meta.part_path = utf8_lossy(new_part.string());
  // The new side file is written before the partial file takes its name: a failure (a full
  // disk) leaves the partial file with the side file it had.
  if (auto r = save_part_meta(dir, id, meta); !r) {
    rt.file_owners->release(id);
    return unexpected(r.error());
  }
  // A queued file's side file has no partial file: the task starts at 0 bytes.
  if (!checked->part_missing) {
    std::error_code ec;
    fs::rename(checked->part, new_part, ec);
    // A partial file on another disk than the side file is copied over, flushed, then removed.
    if (ec == std::errc::cross_device_link) {
      const MovedAcross moved = move_across(checked->part, new_part);
      if (moved.folder_unflushed)
        LOG_WARN(kMoveTarget, kSourceKept, {"from", checked->part.string()},
                 {"to", new_part.string()}, {"error", moved.folder_unflushed.message()});
      ec = moved.error;
    }
    if (ec) {
      std::error_code ignored;
      fs::remove(meta_path_for(dir, id), ignored);
      rt.file_owners->release(id);
      return unexpected(
          AppError::io(fmt::format("Failed to rename .part file: {}", io_error_description(ec))));
    }
  }
  std::error_code ec;
  fs::remove(meta_path, ec);
  // A journal its process left may still record the download under its old id: its record must
  // not bring it back beside this task.
  if (auto old_id = side_file_task_id(meta_path); old_id && is_task_id(*old_id))
    end_left_records(dir, *old_id);
  // The next start looks for the task's side file in its folder too.
  (void)rt.queue_journals->list_folder(dir);

  if (checked->moved_from)
    LOG_WARN(kDownloadTarget, "Side file's folder moved: its final path is taken into its folder",
             {"task_id", id}, {"final_path", *checked->moved_from}, {"now", meta.final_path});
  DownloadSession session = paused_session_from(id, meta, dir, stored_source());
  {
    auto table = rt.task_table->write();
    table->insert_or_assign(id, std::move(session));
  }
  (void)emit_download_event(app, DownloadEvent::paused(id, meta.downloaded_bytes, 0, 1));
  return id;
}

// A journal another process left (it ended, or let go of the journal when its folder moved):
// each open record becomes its side file, as at that process's next start, and each side file is
// imported. The id of the first download imported; the first refusal when none was.
Expected<std::string, AppError> import_queue_journal(
    const DownloadRuntime& rt, const AppHandle& app, const std::string& path_text,
    const std::function<FetchSource()>& stored_source) {
  const fs::path path(path_text);
  SideFilesWritten written;
  {
    auto left = LeftJournal::take(path, kPatience);
    if (!left) {
      switch (left.error().why) {
        case JournalRefusal::Unreadable:
          return unexpected(
              AppError::io(fmt::format("Failed to read .part.queue: {}", left.error().detail)));
        case JournalRefusal::NotAJournal:
          return unexpected(AppError::download_failed(
              fmt::format("{} is not a download queue journal", path_text)));
        case JournalRefusal::Held:
          break;
      }
      // A live process's downloads: this one's own, or another's running, waiting for a slot or
      // paused there.
      auto view = view_journal(path);
      if (!view || view->open.empty()) return unexpected(target_held(path_text));
      {
        auto table = rt.task_table->read();
        for (const auto& [id, meta] : view->open)
          if (table->count(id)) return unexpected(already_listed(id));
      }
      return unexpected(target_held(view->open.front().second.final_path));
    }
    if (left->open_records().empty()) {
      left->end({});  // all its records ended: it goes
      return unexpected(
          AppError::download_failed(fmt::format("{} records no unfinished download", path_text)));
    }
    written = left->write_side_files();
    if (written.ready.empty())
      return unexpected(AppError::io(fmt::format("Failed to write .part.meta: {}", written.error)));
  }
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::optional<std::string> first;
  std::optional<AppError> refused;
  for (const std::string& id : written.ready) {
    const std::string meta_path = meta_path_for(dir, id).string();
    auto r = import_side_file(rt, app, meta_path, stored_source, written.made.count(id) != 0);
    if (r) {
      if (!first) first = std::move(*r);
      continue;
    }
    LOG_WARN(kDownloadTarget, "A queued download of the journal was not imported",
             {"journal", path_text}, {"side_file", meta_path},
             {"error", app_error_text(r.error())});
    if (!refused) refused = std::move(r.error());
  }
  if (first) return *first;
  return unexpected(std::move(*refused));
}

}  // namespace

Expected<std::string, AppError> import_unfinished_download(
    const DownloadRuntime& rt, const AppHandle& app, const std::string& meta_path,
    const std::function<FetchSource()>& stored_source) {
  if (meta_path.ends_with(kQueueJournalSuffix))
    return import_queue_journal(rt, app, meta_path, stored_source);
  return import_side_file(rt, app, meta_path, stored_source);
}

}  // namespace brisel::queue
