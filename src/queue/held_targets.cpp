/*
 * Tracks which task holds which final path and partial file, and finds the final paths of the
 * tasks that will still write theirs. It also keeps the files that Failed tasks left, until a
 * later batch for the same file takes them or removes them. HeldTargets keeps its three maps in
 * step under one mutex and stores every id and key as its own string. FailedTasksFiles lists the
 * left files by lexical final path and hands out each list once.
 */
#include "queue/held_targets.h"

#include <sys/stat.h>

#include "queue/runtime.h"

#include "models/part_meta.h"
#include "models/side_file_claim.h"
#include "support/log.h"

namespace brisel::downloader {

namespace {

// Pending, Downloading and Verifying always hold the final path; Paused holds it only when the
// caller asks.
bool holds_target(const DownloadState& st, bool paused_holds) {
  using K = DownloadState::Kind;
  return st.is(K::Pending) || st.is(K::Downloading) || st.is(K::Verifying) ||
         (paused_holds && st.is(K::Paused));
}

}  // namespace

// Only lexical: no link is followed and the disk is not read. So "dir/../a.bin" and "a.bin" give
// "a.bin", but two paths that reach one file through a link give two keys.
std::string target_key(const std::filesystem::path& p) {
  return p.lexically_normal().native();
}

std::optional<std::string> HeldTargets::hold_if_free(const std::string& task_id, HeldFiles files) {
  std::lock_guard lock(mu_);
  // Any other task on this final path refuses this one; the same task registering its own keys
  // again passes.
  for (auto [it, end] = targets_.equal_range(files.target); it != end; ++it)
    if (it->second != task_id) return it->second;
  if (auto it = partials_.find(files.partial); it != partials_.end() && it->second != task_id)
    return it->second;
  insert_locked(task_id, std::move(files));
  return std::nullopt;
}

void HeldTargets::hold(const std::string& task_id, HeldFiles files) {
  std::lock_guard lock(mu_);
  insert_locked(task_id, std::move(files));
}

void HeldTargets::insert_locked(const std::string& task_id, HeldFiles files) {
  auto [at, added] = by_task_.try_emplace(task_id);
  if (!added) {
    // Held before under other keys: those go first.
    for (auto [it, end] = targets_.equal_range(at->second.target); it != end; ++it)
      if (it->second == task_id) {
        targets_.erase(it);
        break;
      }
    if (auto it = partials_.find(at->second.partial);
        it != partials_.end() && it->second == task_id)
      partials_.erase(it);
  }
  // insert_or_assign makes this task the partial file's holder even when another task held it, as
  // hold() needs.
  targets_.emplace(files.target, task_id);
  partials_.insert_or_assign(files.partial, task_id);
  // The record is overwritten last, because the erase above read the old keys from it.
  at->second = std::move(files);
}

void HeldTargets::release(const std::string& task_id) {
  std::lock_guard lock(mu_);
  auto at = by_task_.find(task_id);
  if (at == by_task_.end()) return;
  // Only this task's own entry goes: other tasks on the same final path stay, and a partial file
  // that another task took over is left to that task.
  for (auto [it, end] = targets_.equal_range(at->second.target); it != end; ++it)
    if (it->second == task_id) {
      targets_.erase(it);
      break;
    }
  if (auto it = partials_.find(at->second.partial); it != partials_.end() && it->second == task_id)
    partials_.erase(it);
  by_task_.erase(at);
}

std::vector<std::string> HeldTargets::find_target(const std::string& target_key) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto [it, end] = targets_.equal_range(target_key); it != end; ++it)
    out.push_back(it->second);
  return out;
}

std::optional<std::string> HeldTargets::find_partial(const std::string& partial_key) const {
  std::lock_guard lock(mu_);
  if (auto it = partials_.find(partial_key); it != partials_.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> HeldTargets::target_of(const std::string& task_id) const {
  std::lock_guard lock(mu_);
  if (auto it = by_task_.find(task_id); it != by_task_.end()) return it->second.target;
  return std::nullopt;
}

size_t HeldTargets::size() const {
  std::lock_guard lock(mu_);
  return by_task_.size();
}

HeldFiles held_files(FileKeys& keys, const std::filesystem::path& final_path,
                     const std::filesystem::path& part_dir, const std::string& task_id) {
  // Task id "abc" with part_dir "/d" gives the partial key of "/d/abc.part".
  return {keys.key_of(final_path), keys.key_of(part_dir / (task_id + ".part"))};
}

bool path_exists(const std::filesystem::path& p) {
  struct stat st;
  // Any failure of stat answers false, not only a missing path.
  return ::stat(p.c_str(), &st) == 0;
}

std::unordered_set<std::string> held_targets(const DownloadRuntime& rt, bool paused_holds,
                                             const std::string& except) {
  std::unordered_set<std::string> out;
  auto table = rt.task_table->read();
  // Every task in the table is checked here, unlike the indexes above; the task whose id is
  // `except` is skipped.
  for (auto& [id, s] : *table)
    if (id != except && holds_target(s.task.status, paused_holds))
      out.insert(target_key(s.task.save_path));
  return out;
}

void FailedTasksFiles::add(const std::string& target_key, LeftFiles files) {
  std::lock_guard lock(mu_);
  by_target_.emplace(target_key, std::move(files));
}

std::vector<LeftFiles> FailedTasksFiles::take(const std::string& target_key) {
  std::vector<LeftFiles> out;
  std::lock_guard lock(mu_);
  auto [from, to] = by_target_.equal_range(target_key);
  // Each entry is moved out before the whole range is erased, so a second take for the same key
  // answers an empty list. Entries of one key come in whatever order the multimap keeps.
  for (auto it = from; it != to; ++it) out.push_back(std::move(it->second));
  by_target_.erase(from, to);
  return out;
}

bool FailedTasksFiles::empty() const {
  std::lock_guard lock(mu_);
  return by_target_.empty();
}

void remove_left_files(const LeftFiles& files) {
  const auto claim = SideFileClaim::take(meta_path_for(files.dir, files.id));
  // Without the claim, nothing is logged or removed.
  if (!claim) return;
  LOG_INFO("kelvorn_brisel_lib::commands::download",
           "Removing a failed task's files: a new task saves its file", {"task_id", files.id},
           {"dir", files.dir.string()});
  (void)remove_part_files(files.dir, files.id);
}

}  // namespace brisel::downloader
