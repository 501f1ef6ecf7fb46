/*
 * Collects the normalised final paths of the table's tasks that will still write them, so that a
 * second task for one of them can be refused with target_held. It also keeps, under its own mutex,
 * the files Failed tasks left, keyed by the same normalised path, until a later batch takes every
 * entry for that path at once and removes the files, but only if the side-file claim succeeds.
 */
#include "downloader/held_targets.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "downloader/runtime.h"

#include "models/part_meta.h"
#include "models/side_file_claim.h"
#include "support/log.h"

namespace brisel::downloader {

namespace {

// Paused counts only when paused_holds is set; every other kind of state never holds a target.
bool holds_target(const DownloadState& st, bool paused_holds) {
  using K = DownloadState::Kind;
  return st.is(K::Pending) || st.is(K::Downloading) || st.is(K::Verifying) ||
         (paused_holds && st.is(K::Paused));
}

}  // namespace

std::string target_key(const std::filesystem::path& p) {
  // Normalisation works on the text alone: "./a.bin" and "a.bin" give one key, but two paths
  // reaching one file through a link still give two.
  return p.lexically_normal().native();
}

bool path_exists(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

AppError target_held(const std::string& path) {
  return AppError::download_failed(fmt::format("Another download is saving to {}", path));
}

std::unordered_set<std::string> held_targets(const DownloadRuntime& rt, bool paused_holds,
                                             const std::string& except) {
  std::unordered_set<std::string> out;
  auto table = rt.task_table->read();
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
  // The map is a multimap, so several Failed tasks with one final path each leave an entry, and
  // all of them are moved out and erased together.
  auto [from, to] = by_target_.equal_range(target_key);
  for (auto it = from; it != to; ++it) out.push_back(std::move(it->second));
  by_target_.erase(from, to);
  return out;
}

bool FailedTasksFiles::empty() const {
  std::lock_guard lock(mu_);
  return by_target_.empty();
}

void remove_left_files(const LeftFiles& files) {
  // An empty claim means the side file was taken up elsewhere, so the files are left untouched.
  const auto claim = SideFileClaim::take(meta_path_for(files.dir, files.id));
  if (!claim) return;
  LOG_INFO("kelvorn_brisel_lib::commands::download",
           "Removing a failed task's files: a new task saves its file", {"task_id", files.id},
           {"dir", files.dir.string()});
  (void)remove_part_files(files.dir, files.id);
}

}  // namespace brisel::downloader
