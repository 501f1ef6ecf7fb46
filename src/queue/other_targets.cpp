#include "queue/other_targets.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/engine.h"
#include "models/side_file_names.h"
#include "queue/left_journal.h"
#include "queue/recovery.h"

namespace brisel::queue {

namespace fs = std::filesystem;

namespace {

bool has_suffix(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

bool entry_there(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

AppError refusal_for(OtherHolder holder, const std::string& path) {
  if (holder == OtherHolder::Saving) return engine::target_held(path);
  return AppError::download_failed(
      fmt::format("Another copy of the program has an unfinished download of {}", path));
}

const OtherTargets::Targets& OtherTargets::targets_in(FileKeys& keys, const fs::path& dir) {
  auto [at, added] = by_folder_.try_emplace(dir.lexically_normal().native());
  if (!added) return at->second;
  // The names first; a side file names its task, so this process's own are dropped with one look
  // at the task table before any is read (a folder may hold thousands of them).
  std::vector<std::pair<std::string, std::string>> side_files;  // task id, name
  std::vector<std::string> journals;
  if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (has_suffix(name, kSideFileSuffix)) {
        if (auto id = side_file_task_id(fs::path(name))) side_files.emplace_back(*id, name);
      } else if (has_suffix(name, kQueueJournalSuffix)) {
        journals.emplace_back(name);
      }
    }
    ::closedir(d);
  }
  {
    auto table = rt_.task_table->read();
    std::erase_if(side_files, [&](const auto& s) { return table->count(s.first) != 0; });
  }
  std::vector<std::tuple<std::string, std::string, OtherHolder>> found;  // id, final path, holder
  for (const auto& [id, name] : side_files) {
    // One the start-up would skip holds nothing: it would block its target for good. One it
    // brings back holds the final path it brings it back with (a moved folder's, say).
    if (auto final_path = start_up_final_path(dir / name, id))
      found.emplace_back(id, std::move(*final_path), OtherHolder::Unfinished);
  }
  for (const std::string& name : journals) {
    auto view = view_journal(dir / name);
    if (!view) continue;
    for (auto& [id, meta] : view->open) {
      if (view->held) {
        found.emplace_back(std::move(id), std::move(meta.final_path), OtherHolder::Saving);
        continue;
      }
      // A side file of its own stands for the record (above); without one, the record stands
      // only while its partial file is there.
      if (entry_there(meta_path_for(dir, id)) || !entry_there(part_path_for(dir, id))) continue;
      if (auto final_path = start_up_final_path(meta_path_for(dir, id), id, std::move(meta)))
        found.emplace_back(std::move(id), std::move(*final_path), OtherHolder::Unfinished);
    }
  }
  {
    // A journal's records name their tasks inside: this process's own are in its own index.
    auto table = rt_.task_table->read();
    std::erase_if(found, [&](const auto& r) { return table->count(std::get<0>(r)) != 0; });
  }
  for (auto& [id, final_path, holder] : found) {
    auto [it, first] = at->second.try_emplace(keys.key_of(final_path), holder);
    if (!first && holder == OtherHolder::Saving) it->second = holder;  // what is more certain
  }
  return at->second;
}

std::optional<OtherHolder> OtherTargets::holder(FileKeys& keys, const fs::path& dir,
                                                const std::string& target_key) {
  const Targets& targets = targets_in(keys, dir);
  auto it = targets.find(target_key);
  if (it == targets.end()) return std::nullopt;
  return it->second;
}

}  // namespace brisel::queue
