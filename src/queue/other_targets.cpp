#include "queue/other_targets.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include <string_view>
#include <utility>
#include <vector>

#include "files/small_file.h"
#include "models/part_meta.h"
#include "models/side_file_names.h"
#include "queue/queue_journal.h"
#include "queue/side_file_check.h"

namespace brisel::queue {

namespace fs = std::filesystem;

namespace {

// The bound of a journal read: a line per queued file.
constexpr size_t kMaxJournal = size_t{256} * 1024 * 1024;

bool has_suffix(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// Whether the start-up recovery would bring this side file's download back: the rules of its
// check, read without taking the side file's lock (which would shut out the owner's own start-up
// or import meanwhile). One it skips holds nothing: it would block its target for good.
bool comes_back(const fs::path& dir, std::string_view id, const PartMeta& meta) {
  if (!is_safe_final_path(meta.final_path)) return false;
  const fs::path folder = dir.empty() ? fs::path(".") : dir;
  const fs::path part = part_path_for(folder, id);
  if (names_another_part(folder, part, meta)) return false;
  auto part_size = partial_file_size(part, meta.final_path);
  // Nothing received yet comes back whatever the record claims (its count is then 0).
  return part_size && (!*part_size || !claims_every_byte(meta));
}

}  // namespace

const std::unordered_set<std::string>& OtherTargets::targets_in(FileKeys& keys,
                                                                const fs::path& dir) {
  auto [at, added] = by_folder_.try_emplace(dir.lexically_normal().native());
  if (!added) return at->second;
  // The names first; a side file names its task, so this process's own are dropped with one look
  // at the task table before any is read (a folder may hold thousands of them).
  std::vector<std::string> side_ids, journals;
  if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (has_suffix(name, kSideFileSuffix))
        side_ids.emplace_back(name.substr(0, name.size() - kSideFileSuffix.size()));
      else if (has_suffix(name, kQueueJournalSuffix))
        journals.emplace_back(name);
    }
    ::closedir(d);
  }
  {
    auto table = rt_.task_table->read();
    std::erase_if(side_ids, [&](const std::string& id) { return table->count(id) != 0; });
  }
  std::vector<std::pair<std::string, std::string>> found;  // task id, final path
  for (const std::string& id : side_ids) {
    // Read as the start-up recovery reads it, so that both see the same side files.
    auto text = read_text_file(dir / (id + std::string(kSideFileSuffix)));
    if (!text) continue;
    if (auto meta = parse_part_meta(*text); meta && comes_back(dir, id, *meta))
      found.emplace_back(id, std::move(meta->final_path));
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

bool OtherTargets::hold(FileKeys& keys, const fs::path& dir, const std::string& target_key) {
  const auto& targets = targets_in(keys, dir);
  return targets.count(target_key) != 0;
}

}  // namespace brisel::queue
