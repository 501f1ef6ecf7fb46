#include "queue/batch_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "engine/engine.h"
#include "files/file_size_limit.h"
#include "files/folder_probe.h"
#include "files/path_within.h"
#include "queue/batch_names.h"
#include "queue/new_tasks.h"

namespace brisel::queue {

namespace fs = std::filesystem;
using engine::target_held;

namespace {

// Whether anything stands at the path (stat follows links: a dangling one is nothing).
bool path_exists(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// The key two names of one batch share when they lead to one file. Every final path of a batch
// is the save folder followed by a name without "..", so two are one file exactly when their
// names are lexically the same.
std::string name_key(std::string_view name) {
  if (plain_parts(name)) return std::string(name);
  return fs::path(name).lexically_normal().native();
}

// The deepest folder of `dir` and above that exists.
fs::path existing_folder(fs::path dir) {
  struct stat st;
  while (!dir.empty() && ::stat(dir.c_str(), &st) != 0 && dir.has_relative_path())
    dir = dir.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// A folder the batch writes in (the save folder, or one of a final file) that exists but
// cannot be written is refused before anything is fetched, like one that cannot be made; so is
// one where a file can be made but not named (append-only), as every download's file is.
std::optional<AppError> unwritable(const fs::path& dir) {
  std::error_code ec;
  if (::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) != 0)
    ec = std::error_code(errno, std::generic_category());
  else
    ec = naming_refused(dir);
  if (!ec) return std::nullopt;
  return AppError::io(
      fmt::format("Cannot write to directory '{}': {}", dir.string(), io_error_description(ec)));
}

// A file larger than the folder's file system can store (FAT) is refused before a byte of it
// is fetched, not at the write that reaches the limit.
std::optional<AppError> too_large(BatchChecks& b, const std::string& local, uint64_t size,
                                  const fs::path& folder) {
  auto [at, added] = b.largest.try_emplace(folder.native());
  if (added) at->second = largest_file_size(folder);
  if (!at->second || size <= *at->second) return std::nullopt;
  return AppError::validation(fmt::format(
      "File '{}' is larger than the file system of '{}' can store", local, b.save_dir.string()));
}

// A target another process's unfinished download records in the save folder or in the
// target's own folder (one this call made holds nothing of anyone's).
// `key`: the final path's.
std::optional<OtherHolder> held_by_another_process(BatchChecks& b, const fs::path& final_path,
                                                   const std::string& key, bool fresh_folder) {
  if (!b.others) b.others.emplace(b.rt);
  const fs::path parent = final_path.parent_path();
  if (!fresh_folder)
    if (auto holder = b.others->holder(b.keys, parent, key)) return holder;
  if (parent == b.save_dir) return std::nullopt;
  return b.others->holder(b.keys, b.save_dir, key);
}

// Where the file is to stand: inside the save folder, free, and a name its file system takes.
std::optional<AppError> check_place(BatchChecks& b, const std::string& local, uint64_t size,
                                    const fs::path& final_path, bool known_folder, bool plain) {
  const fs::path parent = final_path.parent_path();
  // The name's text stays inside; a link among its folders must not lead out either.
  if (!known_folder && !path_within(b.save_dir, parent)) return outside_save_folder(local);
  // A name of plain parts names its folders as the fresh ones are written.
  const bool in_fresh = plain && known_folder && b.fresh.count(parent.native()) != 0;
  if (!in_fresh && path_exists(final_path))
    return AppError::file_already_exists(fmt::format("File already exists: {}", local));
  // A name the folder's file system would refuse fails here, not after the whole file.
  const fs::path folder = known_folder ? parent : existing_folder(parent);
  if (auto c = b.names.refused_character(folder, local))
    return AppError::validation(
        fmt::format("File name '{}' holds '{}', which the file system of '{}' does not "
                    "allow in a name",
                    local, shown_character(*c), b.save_dir.string()));
  return too_large(b, local, size, folder);
}

// The folder of a final path that this call has not met yet, made when it is not there; a
// refusal when it cannot be made or written in.
std::optional<AppError> make_folder(BatchChecks& b, const fs::path& parent, bool plain) {
  std::error_code ec;
  const bool made = fs::create_directories(parent, ec);
  if (ec && !fs::is_directory(parent))
    return AppError::io(fmt::format("Failed to create directory '{}': {}", parent.string(),
                                    io_error_description(ec)));
  std::optional<AppError> refused;
  if (!b.save_dir_checked) refused = unwritable(b.save_dir);
  b.save_dir_checked = true;
  if (!refused && !made) refused = unwritable(parent);
  if (refused) return refused;
  b.folders.insert(parent.native());
  if (made && !ec && plain) {
    // The folders above it now hold a folder, which a later file's name may be.
    for (fs::path up = parent.parent_path(); !b.fresh.empty() && up != up.parent_path();
         up = up.parent_path())
      b.fresh.erase(up.native());
    b.fresh.insert(parent.native());
  } else if (made) {
    b.fresh.clear();  // its folders' texts may not match theirs: none is taken as fresh
  }
  return std::nullopt;
}

}  // namespace

// Each file's final path, worked out once for the names' check and the file's own check.
FinalPaths final_paths_of(const std::vector<FileDownloadSpec>& files, const fs::path& save_dir) {
  FinalPaths out;
  out.reserve(files.size());
  for (const FileDownloadSpec& file : files)
    out.push_back(final_path_in(save_dir, file.rename_to ? *file.rename_to : file.filename));
  return out;
}

std::optional<AppError> same_name_twice(const std::vector<FileDownloadSpec>& files,
                                        const FinalPaths& final_paths, FileKeys& keys) {
  std::unordered_set<std::string> named;
  named.reserve(final_paths.size());
  for (size_t k = 0; k < files.size(); ++k) {
    if (!final_paths[k]) continue;
    // Where the folder ignores case, two cases of one name are one file.
    std::string key = keys.folds_case(*final_paths[k])
                          ? keys.key_of(*final_paths[k])
                          : name_key(files[k].rename_to ? *files[k].rename_to : files[k].filename);
    if (!named.insert(std::move(key)).second)
      return AppError::download_failed(
          fmt::format("Two files of the batch would be saved as {}", final_paths[k]->string()));
  }
  return std::nullopt;
}

CheckedFiles check_files(BatchChecks& b, size_t first, size_t end) {
  CheckedFiles out;
  std::vector<DownloadTask>& tasks = out.tasks;
  tasks.reserve(end - first);
  for (size_t k = first; k < end; ++k) {
    FileDownloadSpec& file = b.files[k];
    const std::string& local = file.rename_to ? *file.rename_to : file.filename;
    auto& final_path = b.final_paths[k];
    if (!final_path) {
      out.failure = final_path.error();
      break;
    }
    // Folders this call has checked and made need no second look.
    fs::path parent = final_path->parent_path();
    const bool known_folder = b.folders.count(parent.native()) != 0;
    const bool plain = plain_parts(local);
    if (auto refused = check_place(b, local, file.size, *final_path, known_folder, plain)) {
      out.failure = std::move(refused);
      break;
    }
    std::string target = b.keys.key_of(*final_path);
    if (auto holder = held_by_another_process(
            b, *final_path, target, known_folder && b.fresh.count(parent.native()) != 0)) {
      out.failure = refusal_for(*holder, final_path->string());
      break;
    }
    // The file's owner: of two tasks for one file (through a link, or in another case where
    // the folder ignores case), the second is refused.
    const std::string& id = b.new_ids[k];
    OwnedFiles owned = owned_files_with_target(b.keys, std::move(target), b.save_dir, id);
    const bool failed_before = b.failed && !b.failed->empty();
    const std::string key = failed_before ? owned.target : std::string();
    if (b.rt.file_owners->hold_if_free(id, std::move(owned))) {
      out.failure = target_held(final_path->string());
      break;
    }
    if (!parent.empty() && !known_folder) {
      if (auto refused = make_folder(b, parent, plain)) {
        b.rt.file_owners->release(id);
        out.failure = std::move(refused);
        break;
      }
    }
    // A failed run's files of this file (by its key: through whatever path it was saved) would
    // come back beside the new task's at the next start: the new task goes on from their bytes,
    // or they go now.
    uint64_t taken = 0;
    if (failed_before)
      for (const FailedTaskFiles& left : b.failed->take(key)) {
        if (taken) {
          remove_failed_task_files(left);
          continue;
        }
        taken = take_over_or_remove(left, {.id = id,
                                           .repo_id = b.repo_id,
                                           .filename = file.filename,
                                           .size = file.size,
                                           .sha256 = file.sha256,
                                           .final_path = *final_path,
                                           .part_dir = b.save_dir});
      }
    tasks.push_back(new_task(std::move(b.new_ids[k]), b.repo_id, std::move(file.filename),
                             *final_path, file.size, taken, DownloadState::pending()));
    tasks.back().sha256_expected = file.sha256;
  }
  return out;
}

}  // namespace brisel::queue
