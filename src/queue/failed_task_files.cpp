#include "queue/failed_task_files.h"

#include "models/part_meta.h"
#include "models/side_file_lock.h"
#include "queue/start_batch.h"
#include "support/log.h"

namespace brisel::downloader {

std::string target_key(const std::filesystem::path& p) {
  return p.lexically_normal().native();
}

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
  const auto claim = SideFileLock::take(meta_path_for(files.dir, files.id));
  if (!claim) return;
  LOG_INFO(kDownloadTarget, "Removing a failed task's files: a new task saves its file",
           {"task_id", files.id}, {"dir", files.dir.string()});
  (void)remove_part_files(files.dir, files.id);
}

}  // namespace brisel::downloader
