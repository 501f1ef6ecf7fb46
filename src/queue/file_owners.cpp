/*
 * Records which unfinished task owns which final path and partial file, so that a task that would
 * write a file another task still writes can be refused. Each task's record in by_task_ stores its
 * id and key texts once. The two look-ups map views of those keys to a pointer to the record's id,
 * so a record's keys must leave the look-ups before the record itself goes. An import also notes
 * the side file it came from, until its task releases its files.
 */
#include "queue/file_owners.h"

#include <utility>

#include "models/part_meta.h"

namespace brisel::queue {

// Only another task refuses: calling again with the same id and keys answers nothing and registers
// them anew.
std::optional<std::string> FileOwners::hold_if_free(const std::string& task_id, OwnedFiles files) {
  std::lock_guard lock(mu_);
  for (auto [it, end] = targets_.equal_range(files.target); it != end; ++it)
    if (*it->second != task_id) return *it->second;
  if (auto it = partials_.find(files.partial); it != partials_.end() && *it->second != task_id)
    return *it->second;
  insert_locked(task_id, std::move(files));
  return std::nullopt;
}

void FileOwners::hold(const std::string& task_id, OwnedFiles files) {
  std::lock_guard lock(mu_);
  insert_locked(task_id, std::move(files));
}

// Entries are matched by the id's address, not its text, because each id lives once in by_task_.
// This picks this task's entry among several for one final path, and leaves alone a partial entry
// that another task has taken over.
void FileOwners::erase_locked(const std::string* id, const OwnedFiles& files) {
  for (auto [it, end] = targets_.equal_range(files.target); it != end; ++it)
    if (it->second == id) {
      targets_.erase(it);
      break;
    }
  if (auto it = partials_.find(files.partial); it != partials_.end() && it->second == id)
    partials_.erase(it);
}

void FileOwners::insert_locked(const std::string& task_id, OwnedFiles files) {
  auto [at, added] = by_task_.try_emplace(task_id);
  // Node keys of an unordered_map stay in place when it rehashes, so this pointer holds until the
  // record is erased.
  const std::string* id = &at->first;
  if (!added) erase_locked(id, at->second);  // held before under other keys: those go first
  // The old entries went first because their view keys point into these strings: overwriting the
  // strings first would leave keys that no longer match their hash.
  at->second = std::move(files);
  targets_.emplace(at->second.target, id);
  // The partial file's key is this task's text from now on: a task it replaces may go first.
  partials_.erase(at->second.partial);
  partials_.emplace(at->second.partial, id);
}

bool FileOwners::release(const std::string& task_id) {
  std::lock_guard lock(mu_);
  auto at = by_task_.find(task_id);
  if (at == by_task_.end()) return false;
  // The keys leave before the record does, because they are views of its strings.
  erase_locked(&at->first, at->second);
  imported_.erase(task_id);
  by_task_.erase(at);
  return by_task_.empty();
}

void FileOwners::note_import(const std::string& task_id, std::string side_file_key) {
  std::lock_guard lock(mu_);
  // A task that has already released its files is not noted, so imported_ never names a task that
  // holds nothing.
  if (by_task_.contains(task_id)) imported_.insert_or_assign(task_id, std::move(side_file_key));
}

std::optional<std::string> FileOwners::imported_from(const std::string& side_file_key) const {
  std::lock_guard lock(mu_);
  // imported_ is ordered by task id, not side file, so finding a side file takes a scan.
  for (const auto& [task_id, key] : imported_)
    if (key == side_file_key) return task_id;
  return std::nullopt;
}

std::vector<std::string> FileOwners::find_target(const std::string& target_key) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto [it, end] = targets_.equal_range(target_key); it != end; ++it)
    out.push_back(*it->second);
  return out;
}

std::optional<std::string> FileOwners::find_partial(const std::string& partial_key) const {
  std::lock_guard lock(mu_);
  if (auto it = partials_.find(partial_key); it != partials_.end()) return *it->second;
  return std::nullopt;
}

std::optional<std::string> FileOwners::target_of(const std::string& task_id) const {
  std::lock_guard lock(mu_);
  if (auto it = by_task_.find(task_id); it != by_task_.end()) return it->second.target;
  return std::nullopt;
}

size_t FileOwners::size() const {
  std::lock_guard lock(mu_);
  return by_task_.size();
}

OwnedFiles owned_files(FileKeys& keys, const std::filesystem::path& final_path,
                       const std::filesystem::path& part_dir, const std::string& task_id) {
  return owned_files_with_target(keys, keys.key_of(final_path), part_dir, task_id);
}

OwnedFiles owned_files_with_target(FileKeys& keys, std::string target_key,
                                   const std::filesystem::path& part_dir,
                                   const std::string& task_id) {
  // The partial file's key comes from the path part_path_for builds out of the folder and the id.
  return {std::move(target_key), keys.key_of(part_path_for(part_dir, task_id))};
}

}  // namespace brisel::queue
