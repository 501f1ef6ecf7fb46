#include "files/file_key.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "files/folder_case.h"
#include "files/mount_place.h"

namespace brisel {

namespace fs = std::filesystem;

namespace {

std::string resolved(const fs::path& p) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : p.native();
}

void append_name(std::string& to, std::string_view name, bool fold) {
  if (to.empty() || to.back() != '/') to += '/';
  to += fold ? fold_case(name) : std::string(name);
}

// The highest folder from `real` up in which names are still case-folded: the root of its file
// system, or the topmost of the folders that carry the folding flag without a break.
fs::path folding_top(const fs::path& real, FolderCase how) {
  struct stat st;
  if (::stat(real.c_str(), &st) != 0) return real;
  fs::path top = real;
  for (fs::path up = top.parent_path(); up != top; top = up, up = top.parent_path()) {
    struct stat ust;
    if (::stat(up.c_str(), &ust) != 0 || ust.st_dev != st.st_dev) break;
    if (how == FolderCase::IgnoredInFolder && !has_case_fold_flag(up)) break;
  }
  return top;
}

}  // namespace

FileKeys::Folder FileKeys::existing_folder(const fs::path& real) {
  if (auto it = existing_.find(real.native()); it != existing_.end()) return it->second;
  Folder out;
  const FolderCase how = folder_case(real);
  if (how == FolderCase::Sensitive) {
    out.prefix = mounts_.place_of(real.native(), false);
  } else {
    out.fold = true;
    const fs::path top = folding_top(real, how);
    out.prefix = mounts_.place_of(top.native(), how == FolderCase::IgnoredOnFileSystem);
    for (const fs::path& name : real.lexically_relative(top))
      if (name != ".") append_name(out.prefix, name.native(), true);
  }
  return existing_.emplace(real.native(), std::move(out)).first->second;
}

const FileKeys::Folder& FileKeys::folder(const fs::path& dir) {
  if (auto it = folders_.find(dir.native()); it != folders_.end()) return it->second;
  // The path is resolved as the kernel walks it: "link/.." is the folder above the link's
  // target, so no part is tidied by its text before the links are followed.
  std::error_code ec;
  fs::path abs = fs::absolute(dir.empty() ? fs::path(".") : dir, ec);
  if (ec) abs = dir;
  if (abs.has_relative_path() && !abs.has_filename()) abs = abs.parent_path();
  // The deepest folder that exists.
  std::vector<std::string> rest;
  fs::path existing = abs;
  struct stat st;
  while (::stat(existing.c_str(), &st) != 0 && existing.has_relative_path()) {
    rest.push_back(existing.filename().native());
    existing = existing.parent_path();
  }
  // The names below it are walked as the kernel walks them once the missing folders have been
  // made (a batch makes them, parents first): a missing name becomes a real folder, its ".."
  // leads back to where it was made, and a ".." beyond them climbs from the existing folder,
  // where a name may then be an existing folder or a link again.
  fs::path real = resolved(existing);
  std::vector<std::string> missing;
  for (auto name = rest.rbegin(); name != rest.rend(); ++name) {
    if (name->empty() || *name == ".") continue;
    if (*name == "..") {
      if (!missing.empty())
        missing.pop_back();
      else
        real = real.parent_path();
      continue;
    }
    if (missing.empty() && ::stat((real / *name).c_str(), &st) == 0) {
      real = resolved(real / *name);
      continue;
    }
    missing.push_back(*name);
  }
  Folder out = existing_folder(real);
  for (const std::string& name : missing) append_name(out.prefix, name, out.fold);
  if (out.prefix.size() > 1 && out.prefix.back() == '/') out.prefix.pop_back();
  return folders_.emplace(dir.native(), std::move(out)).first->second;
}

namespace {

// A last part that names a folder rather than an entry in one.
bool names_folder(const fs::path& name) {
  return name.empty() || name == "." || name == "..";
}

}  // namespace

std::string FileKeys::key_of(const fs::path& path) {
  const fs::path name = path.filename();
  if (names_folder(name)) return folder(path).prefix;
  const Folder& f = folder(path.parent_path());
  std::string key = f.prefix;
  append_name(key, name.native(), f.fold);
  return key;
}

bool FileKeys::folds_case(const fs::path& path) {
  return folder(names_folder(path.filename()) ? path : path.parent_path()).fold;
}

}  // namespace brisel
