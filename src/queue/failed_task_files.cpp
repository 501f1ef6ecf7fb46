#include "queue/failed_task_files.h"

#include <unistd.h>

#include <cctype>
#include <system_error>

#include "base/utf8.h"
#include "files/move_across.h"
#include "models/part_meta.h"
#include "models/side_file_lock.h"
#include "queue/side_file_check.h"
#include "queue/start_batch.h"
#include "support/log.h"

namespace brisel::queue {

namespace fs = std::filesystem;

void FailedFilesIndex::add(const std::string& target_key, FailedTaskFiles files) {
  std::lock_guard lock(mu_);
  by_target_.emplace(target_key, std::move(files));
}

std::vector<FailedTaskFiles> FailedFilesIndex::take(const std::string& target_key) {
  std::vector<FailedTaskFiles> out;
  std::lock_guard lock(mu_);
  auto [from, to] = by_target_.equal_range(target_key);
  for (auto it = from; it != to; ++it) out.push_back(std::move(it->second));
  by_target_.erase(from, to);
  return out;
}

bool FailedFilesIndex::empty() const {
  std::lock_guard lock(mu_);
  return by_target_.empty();
}

void remove_failed_task_files(const FailedTaskFiles& files) {
  const auto side_file_lock = SideFileLock::take(meta_path_for(files.dir, files.id));
  if (!side_file_lock) return;
  LOG_INFO(kDownloadTarget, "Removing a failed task's files: a new task saves its file",
           {"task_id", files.id}, {"dir", files.dir.string()});
  (void)remove_part_files(files.dir, files.id);
}

namespace {

bool same_digest(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return true;  // the one that names none takes the other's bytes on trust
  if (a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i)
    if (std::tolower(static_cast<unsigned char>((*a)[i])) !=
        std::tolower(static_cast<unsigned char>((*b)[i])))
      return false;
  return true;
}

// Bytes that are of the file the new task fetches, and worth going on from.
bool fits(const CheckedSideFile& c, const NewTaskOfFile& task) {
  const PartMeta& m = c.meta;
  return !c.part_missing && c.valid_bytes > 0 && !c.moved_from && m.repo_id == task.repo_id &&
         m.filename == task.filename && m.total_size == task.size &&
         same_digest(m.sha256_expected, task.sha256);
}

// The failed task's files under the new task's names; the cause when they could not be moved
// (and nothing changed).
std::optional<std::string> take_over(const CheckedSideFile& c, const FailedTaskFiles& left,
                                     const NewTaskOfFile& task) {
  PartMeta meta = c.meta;
  meta.downloaded_bytes = c.valid_bytes;
  if (task.sha256) meta.sha256_expected = task.sha256;
  meta.final_path = utf8_lossy(task.final_path.string());
  const fs::path part = part_path_for(task.part_dir, task.id);
  meta.part_path = utf8_lossy(part.string());
  // Written before the partial file takes its new name, as an import does: a failure leaves the
  // failed task's files as they were.
  if (auto saved = save_part_meta(task.part_dir, task.id, meta); !saved)
    return app_error_text(saved.error());
  std::error_code ec;
  fs::rename(c.part, part, ec);
  if (ec == std::errc::cross_device_link) {
    const MovedAcross moved = move_across(c.part, part);
    if (moved.folder_unflushed)
      LOG_WARN(kMoveTarget, kSourceKept, {"from", c.part.string()}, {"to", part.string()},
               {"error", moved.folder_unflushed.message()});
    ec = moved.error;
  }
  if (ec) {
    ::unlink(meta_path_for(task.part_dir, task.id).c_str());
    return io_error_description(ec);
  }
  ::unlink(meta_path_for(left.dir, left.id).c_str());
  return std::nullopt;
}

}  // namespace

uint64_t take_over_or_remove(const FailedTaskFiles& left, const NewTaskOfFile& task) {
  {
    auto checked = check_side_file(meta_path_for(left.dir, left.id), {.id = left.id});
    if (checked && fits(*checked, task)) {
      if (auto failed = take_over(*checked, left, task)) {
        // Bytes worth going on from are not thrown away for want of room to move them.
        LOG_WARN(kDownloadTarget, "Cannot take over a failed task's bytes: its files are kept",
                 {"task_id", task.id}, {"failed", left.id}, {"error", *failed});
        return 0;
      }
      LOG_INFO(kDownloadTarget, "Taking over a failed task's bytes", {"task_id", task.id},
               {"failed", left.id}, {"downloaded", std::to_string(checked->valid_bytes)});
      return checked->valid_bytes;
    }
  }  // the side file's claim goes before its files are removed
  remove_failed_task_files(left);
  return 0;
}

}  // namespace brisel::queue
