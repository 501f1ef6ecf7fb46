/*
 * Builds string keys for paths so that spellings naming one file in a case-insensitive folder
 * compare equal. The prefix for a parent folder is computed once per spelling and cached in
 * folders_: the resolved real path of its deepest existing folder, with names below the highest
 * case-folding folder folded, followed by the missing trailing names. key_of then appends the
 * file's own name to that prefix, folded when the folder folds.
 */
#include "support/file_key.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "support/folder_case.h"

namespace brisel {

namespace fs = std::filesystem;

namespace {

std::string resolved(const fs::path& p) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr), &std::free);
  // When realpath fails, the path is kept as given.
  return real ? std::string(real.get()) : p.native();
}

void append_name(std::string& to, std::string_view name, bool fold) {
  // Adds a separator only when needed, so after the root "/" no second slash appears.
  if (to.empty() || to.back() != '/') to += '/';
  to += fold ? fold_case(name) : std::string(name);
}

// The highest folder from `real` up in which names are still case-folded: the root of its file
// system, or the topmost of the folders that carry the folding flag without a break.
fs::path folding_top(const fs::path& real, FolderCase how) {
  struct stat st;
  // A folder that cannot be examined is its own top.
  if (::stat(real.c_str(), &st) != 0) return real;
  fs::path top = real;
  // Climbs until the root, where parent_path returns the path itself, or until a step crosses onto
  // another device.
  for (fs::path up = top.parent_path(); up != top; top = up, up = top.parent_path()) {
    struct stat ust;
    if (::stat(up.c_str(), &ust) != 0 || ust.st_dev != st.st_dev) break;
    if (how == FolderCase::IgnoredInFolder && !has_case_fold_flag(up)) break;
  }
  return top;
}

}  // namespace

const FileKeys::Folder& FileKeys::folder(const fs::path& dir) {
  // The cache is keyed by the spelling passed in, so "a/../b" and "b" are separate entries that
  // hold the same prefix.
  if (auto it = folders_.find(dir.native()); it != folders_.end()) return it->second;
  std::error_code ec;
  fs::path abs = fs::absolute(dir, ec).lexically_normal();
  if (ec) abs = dir.lexically_normal();
  // A trailing slash leaves an empty file name; "x/y/" becomes "x/y".
  if (abs.has_relative_path() && !abs.has_filename()) abs = abs.parent_path();
  // The deepest folder that exists; the names below it are taken as written.
  std::vector<std::string> rest;
  fs::path existing = abs;
  struct stat st;
  // For "/home/u/new/sub" with "new" missing: rest becomes {"sub", "new"} and existing becomes
  // "/home/u".
  while (::stat(existing.c_str(), &st) != 0 && existing.has_relative_path()) {
    rest.push_back(existing.filename().native());
    existing = existing.parent_path();
  }
  const fs::path real = resolved(existing);
  Folder out;
  const FolderCase how = folder_case(real);
  if (how == FolderCase::Sensitive) {
    out.prefix = real.native();
  } else {
    out.fold = true;
    const fs::path top = folding_top(real, how);
    out.prefix = top.native();
    // Only the part of the real path below top is folded; top itself keeps its case.
    for (const fs::path& name : real.lexically_relative(top))
      if (name != ".") append_name(out.prefix, name.native(), true);
  }
  for (auto name = rest.rbegin(); name != rest.rend(); ++name)
    append_name(out.prefix, *name, out.fold);
  // Drops a trailing slash except when the prefix is the root "/".
  if (out.prefix.size() > 1 && out.prefix.back() == '/') out.prefix.pop_back();
  return folders_.emplace(dir.native(), std::move(out)).first->second;
}

std::string FileKeys::key_of(const fs::path& path) {
  const fs::path normal = path.lexically_normal();
  const Folder& f = folder(normal.parent_path());
  std::string key = f.prefix;
  append_name(key, normal.filename().native(), f.fold);
  return key;
}

bool FileKeys::folds_case(const fs::path& path) {
  return folder(path.lexically_normal().parent_path()).fold;
}

}  // namespace brisel
