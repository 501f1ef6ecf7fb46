#include "queue/other_targets.h"

#include <dirent.h>

#include <string_view>
#include <utility>
#include <vector>

#include "files/small_file.h"
#include "models/side_file_names.h"
#include "queue/queue_journal.h"
#include "queue/recovery.h"

namespace brisel::queue {

namespace fs = std::filesystem;

namespace {

// The bound of a journal read: a line per queued file.
constexpr size_t kMaxJournal = size_t{256} * 1024 * 1024;

bool has_suffix(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

}  // namespace

const std::unordered_set<std::string>& OtherTargets::targets_in(FileKeys& keys,
                                                                const fs::path& dir) {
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
  std::vector<std::pair<std::string, std::string>> found;  // task id, final path
  for (const auto& [id, name] : side_files) {
    // One the start-up would skip holds nothing: it would block its target for good. One it
    // brings back holds the final path it brings it back with (a moved folder's, say).
    if (auto final_path = start_up_final_path(dir / name, id))
      found.emplace_back(id, std::move(*final_path));
  }
  for (const std::string& name : journals) {
    auto text = read_small_file(dir / name, kMaxJournal);
    if (!text) continue;
    for (auto& [id, meta] : journal_records(*text))
      found.emplace_back(std::move(id), std::move(meta.final_path));
  }
  {
    // A journal's records name their tasks inside: this process's own are in its own index.
    auto table = rt_.task_table->read();
    std::erase_if(found, [&](const auto& r) { return table->count(r.first) != 0; });
  }
  for (auto& [id, final_path] : found) at->second.insert(keys.key_of(final_path));
  return at->second;
}

bool OtherTargets::holds(FileKeys& keys, const fs::path& dir, const std::string& target_key) {
  const auto& targets = targets_in(keys, dir);
  return targets.count(target_key) != 0;
}

}  // namespace brisel::queue
