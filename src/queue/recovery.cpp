#include "queue/recovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/utf8.h"
#include "files/move_across.h"
#include "models/download_task.h"
#include "models/part_meta.h"
#include "models/side_file_lock.h"
#include "models/side_file_names.h"
#include "queue/file_owners.h"
#include "queue/queue_journal.h"
#include "queue/side_file_check.h"
#include "support/async.h"
#include "support/log.h"

namespace brisel::queue {

namespace fs = std::filesystem;

namespace {

// The start-up's rules for the side file of the task `id`.
SideFileRules start_up_rules(const std::string& id, bool lock_free = false) {
  return {.id = id, .lock_free = lock_free};
}

// A side file fit to come back.
struct Candidate {
  std::string id;
  fs::path path;
  fs::path folder;
  PartMeta meta;
  uint64_t valid_bytes = 0;
  bool moved = false;  // its final path was taken into its folder: its side file says so anew
};

// The folder to search and those the queue index lists, each once (a folder listed under two
// names is read once).
std::vector<fs::path> folders_to_search(const fs::path& dir, const DownloadRuntime& rt) {
  std::vector<fs::path> out{dir};
  std::set<std::pair<dev_t, ino_t>> seen;
  if (struct stat st; ::stat(dir.c_str(), &st) == 0) seen.emplace(st.st_dev, st.st_ino);
  for (fs::path& folder : rt.queue_journals->recover(dir)) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        !seen.emplace(st.st_dev, st.st_ino).second)
      continue;
    LOG_INFO(kRecoveryTarget, "Searching a folder of earlier downloads", {"dir", folder.string()});
    out.push_back(std::move(folder));
  }
  return out;
}

// The checks of one side file, with recovery's words for what they find; the candidate when it
// may come back.
std::optional<Candidate> candidate_of(const fs::path& path, const std::string& id,
                                      const DownloadRuntime& rt) {
  if (rt.task_table->read()->count(id)) return std::nullopt;  // a task of this run already
  if (struct stat gone; ::stat(path.c_str(), &gone) != 0 && errno == ENOENT)
    return std::nullopt;  // taken by an import since the folder was read
  auto checked = check_side_file(path, start_up_rules(id));
  if (!checked) {
    const SideFileProblem& p = checked.error();
    switch (p.fault) {
      case SideFileFault::Unreadable:
        LOG_WARN(kRecoveryTarget, "Cannot read .part.meta file", {"task_id", id},
                 {"error", p.detail});
        break;
      case SideFileFault::Unparsable:
      case SideFileFault::OtherSchema:
        LOG_WARN(kRecoveryTarget, "Cannot parse .part.meta, schema version mismatch or corruption",
                 {"task_id", id}, {"error", p.detail});
        break;
      case SideFileFault::InUse:
        // Another process runs it (a console beside the desktop program): it stays its own.
        LOG_WARN(kRecoveryTarget, "Side file in use by another download, skipping", {"task_id", id},
                 {"path", path.string()});
        break;
      case SideFileFault::UnsafeFinalPath:
      case SideFileFault::FinalOutside:
        LOG_WARN(kRecoveryTarget, "Unsafe final path in .part.meta, skipping", {"task_id", id},
                 {"final_path", p.detail});
        break;
      case SideFileFault::PartOfAnother:
        LOG_WARN(kRecoveryTarget, "Side file names another task's partial file, skipping",
                 {"task_id", id}, {"part_path", p.detail});
        break;
      case SideFileFault::Finished: {
        LOG_WARN(kRecoveryTarget, ".part file missing, removing orphaned meta", {"task_id", id},
                 {"part", p.detail});
        const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        if (auto side_file_lock = SideFileLock::take(path)) (void)remove_part_files(folder, id);
        break;
      }
      case SideFileFault::PartNotRegular:
      case SideFileFault::PartNotOurs:
        LOG_WARN(kRecoveryTarget, ".part file is not a regular file, skipping", {"task_id", id},
                 {"part", p.detail});
        break;
    }
    return std::nullopt;
  }
  const PartMeta& meta = checked->meta;
  if (claims_every_byte(meta)) {
    // Every byte is there but unverified and not yet in place: both files stay, so that an
    // import can still verify and complete it.
    LOG_INFO(kRecoveryTarget, "Download already complete, cleaning up", {"task_id", id},
             {"downloaded", std::to_string(meta.downloaded_bytes)},
             {"total", std::to_string(meta.total_size)});
    return std::nullopt;
  }
  if (checked->moved_from)
    LOG_WARN(kRecoveryTarget, "Side file's folder moved: its final path is taken into its folder",
             {"task_id", id}, {"final_path", *checked->moved_from},
             {"now", checked->meta.final_path});
  return Candidate{id,
                   path,
                   checked->folder,
                   std::move(checked->meta),
                   checked->valid_bytes,
                   checked->moved_from.has_value()};
}

}  // namespace

std::optional<std::string> side_file_task_id(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  std::string stem = path.stem().string();
  if (!is_valid_utf8(stem)) return std::nullopt;
  while (stem.ends_with(kPartSuffix)) stem.resize(stem.size() - kPartSuffix.size());
  return stem;
}

std::optional<std::string> start_up_final_path(const fs::path& path, const std::string& id) {
  auto checked = check_side_file(path, start_up_rules(id, true));
  if (!checked || claims_every_byte(checked->meta)) return std::nullopt;
  return std::move(checked->meta.final_path);
}

std::optional<std::string> start_up_final_path(const fs::path& path, const std::string& id,
                                               PartMeta record) {
  auto checked = check_side_record(path, std::move(record), start_up_rules(id, true));
  if (!checked || claims_every_byte(checked->meta)) return std::nullopt;
  return std::move(checked->meta.final_path);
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
    if (name.starts_with(kCopyPrefix)) {
      remove_abandoned_copy(p);  // a move across disks that a crash cut short
      continue;
    }
    if (!is_valid_utf8(name) || !name.ends_with(kSideFileSuffix)) continue;
    out.push_back(p);
  }
  return out;
}

uint32_t recover_pending_tasks(const fs::path& dir, const DownloadRuntime& rt,
                               const FetchSource& source) {
  LOG_INFO(kRecoveryTarget, "Starting recovery of pending download tasks", {"dir", dir.string()});
  // Files that were still waiting for their slot when the last process ended get their side
  // files first (in every folder that held a batch), and come back with the rest.
  std::vector<fs::path> files;
  for (const fs::path& folder : folders_to_search(dir, rt))
    for (fs::path& path : scan_part_meta_files(folder)) files.push_back(std::move(path));
  LOG_INFO(kRecoveryTarget, "Found .part.meta files to process",
           {"count", std::to_string(files.size())});
  uint32_t recovered = 0, skipped = 0;
  // The side files fit to come back, by the file they would write.
  std::unordered_map<std::string, std::vector<Candidate>> by_target;
  FileKeys keys;  // the folder's real place and how it treats case, learnt once
  for (const fs::path& path : files) {
    auto id = side_file_task_id(path);
    std::optional<Candidate> c = id ? candidate_of(path, *id, rt) : std::nullopt;
    if (!c) {
      ++skipped;
      continue;
    }
    // By the file the final path names: side files of one file reached through two paths (a
    // linked folder, a second mount) are one group.
    by_target[keys.key_of(c->meta.final_path)].push_back(std::move(*c));
  }

  // One task per file: the side file with the most bytes to continue from comes back;
  // the others (a failed run's, left beside the file's next start) go with their partial
  // files. Each registration's check and reservation are one step beside an import's (the
  // mutex is held over nothing else: not the locks taken on side files, the removals or the
  // writes); a batch races this by the held files' index: whichever holds a file's key first
  // has it.
  for (auto& [key, group] : by_target) {
    std::stable_sort(group.begin(), group.end(), [](const Candidate& a, const Candidate& b) {
      return a.valid_bytes != b.valid_bytes ? a.valid_bytes > b.valid_bytes : a.id < b.id;
    });
    if (!rt.file_owners->find_target(key).empty()) {
      // A task of this run (a batch started meanwhile) writes that file: nothing is removed.
      for (const Candidate& c : group)
        LOG_WARN(kRecoveryTarget, "Final path held by a task of this run, skipping",
                 {"task_id", c.id}, {"final_path", c.meta.final_path});
      skipped += static_cast<uint32_t>(group.size());
      continue;
    }
    const Candidate* kept = nullptr;
    bool taken = false;  // a batch of this run holds the file
    for (const Candidate& c : group) {
      if (taken) {
        ++skipped;
        continue;
      }
      std::optional<SideFileLock> side_file_lock = SideFileLock::take(c.path);
      // Gone or taken since it was checked (an import, another process): not this one's.
      struct stat st;
      if (!side_file_lock || ::stat(c.path.c_str(), &st) != 0) {
        ++skipped;
        continue;
      }
      if (kept) {
        LOG_WARN(kRecoveryTarget, "Removing a second unfinished download of one file",
                 {"task_id", c.id}, {"kept", kept->id}, {"final_path", c.meta.final_path},
                 {"downloaded", std::to_string(c.valid_bytes)});
        (void)remove_part_files(c.folder, c.id);
        ++skipped;
        continue;
      }
      OwnedFiles owned = owned_files(keys, c.meta.final_path, c.folder, c.id);
      bool listed = false, held = false;
      {
        std::lock_guard reserving(*rt.import_mutex);
        listed = rt.task_table->read()->count(c.id) != 0;
        held = !listed && rt.file_owners->hold_if_free(c.id, std::move(owned));
      }
      if (listed) {
        ++skipped;
        continue;
      }
      if (held) {
        // A batch started meanwhile writes that file: nothing is removed.
        LOG_WARN(kRecoveryTarget, "Final path held by a task of this run, skipping",
                 {"task_id", c.id}, {"final_path", c.meta.final_path});
        ++skipped;
        taken = true;
        continue;
      }
      kept = &c;
      if (c.moved) {
        PartMeta now = c.meta;
        now.part_path = utf8_lossy(part_path_for(c.folder, c.id).string());
        (void)save_part_meta(c.folder, c.id, now);  // else the next start takes it in again
      }
      DownloadSession session = paused_session_from(c.id, c.meta, c.folder, source);
      {
        auto table = rt.task_table->write();
        table->insert_or_assign(c.id, std::move(session));
      }
      LOG_INFO(kRecoveryTarget, "Recovered pending download task (Paused)", {"task_id", c.id},
               {"repo_id", c.meta.repo_id}, {"downloaded", std::to_string(c.meta.downloaded_bytes)},
               {"total", std::to_string(c.meta.total_size)});
      ++recovered;
    }
  }
  LOG_INFO(kRecoveryTarget, "Recovery complete", {"total", std::to_string(files.size())},
           {"recovered", std::to_string(recovered)}, {"skipped", std::to_string(skipped)});
  return recovered;
}

void start_recovery(fs::path dir, DownloadRuntime rt, FetchSource source, AppHandle app,
                    std::function<void()> done) {
  Executor& executor = *rt.executor;
  executor.spawn_blocking([dir = std::move(dir), rt = std::move(rt), source = std::move(source),
                           app, done = std::move(done)] {
    // One event at the end, not one per task: a page that has listed the tasks already asks
    // for the list once more, however many came back.
    if (uint32_t recovered = recover_pending_tasks(dir, rt, source); recovered > 0 && app.events)
      (void)app.events->emit_text(kTasksRecoveredEvent,
                                  "{\"recovered\":" + std::to_string(recovered) + "}");
    if (done) done();
  });
}

}  // namespace brisel::queue
