#include "downloader/recovery.h"

#include <sys/stat.h>

#include <cerrno>

#include <optional>
#include <string>

#include "downloader/queue_journal.h"
#include "models/download_task.h"
#include "models/part_meta.h"
#include "support/async.h"
#include "support/log.h"
#include "support/path_within.h"

namespace brisel::downloader {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// "<id>.part.meta" -> "<id>"; "<id>.part.part.meta" -> "<id>" as well.
std::optional<std::string> task_id_of(const fs::path& p) {
  if (!p.has_filename()) return std::nullopt;
  std::string stem = p.stem().string();
  if (!is_valid_utf8(stem)) return std::nullopt;
  while (ends_with(stem, ".part")) stem.resize(stem.size() - 5);
  return stem;
}

}  // namespace

bool is_safe_final_path(const std::string& text) {
  fs::path p(text);
  if (text.empty() || text.find('\0') != std::string::npos || !p.is_absolute()) return false;
  for (auto& part : p)
    if (part == "..") return false;
  return true;
}

std::vector<fs::path> scan_part_meta_files(const fs::path& dir) {
  std::vector<fs::path> out;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    LOG_WARN(kRecoveryTarget, "Save directory does not exist, skipping recovery",
             {"dir", dir.string()});
    return out;
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    struct stat est;
    if (::stat(p.c_str(), &est) != 0 || !S_ISREG(est.st_mode)) continue;
    std::string name = p.filename().string();
    if (!is_valid_utf8(name) || !ends_with(name, ".part.meta")) continue;
    out.push_back(p);
  }
  return out;
}

void recover_pending_tasks(const fs::path& dir, const DownloadRuntime& rt,
                           const FetchSource& source) {
  LOG_INFO(kRecoveryTarget, "Starting recovery of pending download tasks", {"dir", dir.string()});
  // Files that were still waiting for their slot when the last process ended get their side
  // files first, and come back with the rest.
  rt.queue_journals->recover(dir);
  std::vector<fs::path> files = scan_part_meta_files(dir);
  LOG_INFO(kRecoveryTarget, "Found .part.meta files to process",
           {"count", std::to_string(files.size())});
  uint32_t recovered = 0, skipped = 0;
  for (const fs::path& path : files) {
    auto id = task_id_of(path);
    if (!id) {
      ++skipped;
      continue;
    }
    // From the reading of the side file to the registration: an import of the same side file
    // (which moves its partial file away, and the side file with it) is wholly before or after.
    std::lock_guard claims(*rt.claims);
    if (rt.task_table->read()->count(*id)) {
      ++skipped;  // a task of this run already (an import's new side file, say)
      continue;
    }
    if (struct stat gone; ::stat(path.c_str(), &gone) != 0 && errno == ENOENT) {
      ++skipped;  // taken by an import since the folder was read
      continue;
    }
    auto text = read_text_file(path);
    if (!text) {
      LOG_WARN(kRecoveryTarget, "Cannot read .part.meta file", {"task_id", *id},
               {"error", text.error().detail});
      ++skipped;
      continue;
    }
    auto meta = parse_part_meta(*text);
    if (!meta) {
      LOG_WARN(kRecoveryTarget, "Cannot parse .part.meta, schema version mismatch or corruption",
               {"task_id", *id}, {"error", json_app_error(meta.error()).detail});
      ++skipped;
      continue;
    }
    // A side file names its final path itself: one outside the folder searched (a file of
    // the hub's choosing, say) is never written to.
    if (!is_safe_final_path(meta->final_path) ||
        !path_within(dir, fs::path(meta->final_path).parent_path())) {
      LOG_WARN(kRecoveryTarget, "Unsafe final path in .part.meta, skipping", {"task_id", *id},
               {"final_path", meta->final_path});
      ++skipped;
      continue;
    }
    fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    fs::path part = part_path_for(folder, *id);
    // A side file that names the partial file of another task in its own folder is that
    // task's record under a new name: a finished task's side file is rewritten and renamed to
    // the next one's, and a power loss can keep the rename and lose the rewrite.
    if (const fs::path named(meta->part_path); named.parent_path() == folder &&
                                               named.filename() != part.filename() &&
                                               ends_with(named.filename().string(), ".part")) {
      LOG_WARN(kRecoveryTarget, "Side file names another task's partial file, skipping",
               {"task_id", *id}, {"part_path", meta->part_path});
      ++skipped;
      continue;
    }
    struct stat st;
    // A side file without its partial file is a task that had received nothing on disk yet
    // (one still waiting for its slot, say): it comes back at 0 bytes. Unless its file is in
    // place: the download finished before its side file went.
    const bool part_missing = ::lstat(part.c_str(), &st) != 0 && errno == ENOENT;
    if (part_missing && ::lstat(meta->final_path.c_str(), &st) == 0) {
      LOG_WARN(kRecoveryTarget, ".part file missing, removing orphaned meta", {"task_id", *id},
               {"part", part.string()});
      (void)remove_part_files(folder, *id);
      ++skipped;
      continue;
    }
    // A resume appends to the partial file: a link there would write through to its target.
    if (!part_missing && (::lstat(part.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
      LOG_WARN(kRecoveryTarget, ".part file is not a regular file, skipping", {"task_id", *id},
               {"part", part.string()});
      ++skipped;
      continue;
    }
    if (part_missing) meta->downloaded_bytes = 0;
    if (meta->total_size > 0 && meta->downloaded_bytes >= meta->total_size) {
      // Every byte is there but unverified and not yet in place: both files stay, so that an
      // import can still verify and complete it.
      LOG_INFO(kRecoveryTarget, "Download already complete, cleaning up", {"task_id", *id},
               {"downloaded", std::to_string(meta->downloaded_bytes)},
               {"total", std::to_string(meta->total_size)});
      ++skipped;
      continue;
    }

    DownloadSession session = paused_session_from(*id, *meta, folder, source);
    {
      auto table = rt.task_table->write();
      table->insert_or_assign(*id, std::move(session));
    }
    LOG_INFO(kRecoveryTarget, "Recovered pending download task (Paused)", {"task_id", *id},
             {"repo_id", meta->repo_id}, {"downloaded", std::to_string(meta->downloaded_bytes)},
             {"total", std::to_string(meta->total_size)});
    ++recovered;
  }
  LOG_INFO(kRecoveryTarget, "Recovery complete", {"total", std::to_string(files.size())},
           {"recovered", std::to_string(recovered)}, {"skipped", std::to_string(skipped)});
}

void start_recovery(fs::path dir, DownloadRuntime rt, FetchSource source,
                    std::function<void()> done) {
  Executor& executor = *rt.executor;
  executor.spawn_blocking([dir = std::move(dir), rt = std::move(rt), source = std::move(source),
                           done = std::move(done)] {
    recover_pending_tasks(dir, rt, source);
    if (done) done();
  });
}

}  // namespace brisel::downloader
