// Whether a folder's file system takes two names that differ only by case for one entry.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brisel {

enum class FolderCase : unsigned char {
  Sensitive,
  // The whole file system folds case (FAT, exFAT, and what a probe finds so).
  IgnoredOnFileSystem,
  // This folder folds case by its own flag (ext4, f2fs, tmpfs); its sub-folders inherit it.
  IgnoredInFolder,
};

// How the existing folder `dir` treats case. File systems known by their type are answered from
// their type and the folder's flag; any other (FUSE, network, overlay) is probed: a new name is
// made in the folder, its other-case twin looked up, and the name removed. A folder that cannot
// be probed counts as case-sensitive.
FolderCase folder_case(const std::filesystem::path& dir);

// Whether the folder folds case by its own flag (false where the flag cannot be read).
bool has_case_fold_flag(const std::filesystem::path& dir);

// The form two names compare equal in where case is ignored: Unicode canonical decomposition,
// then case folding; bytes that are not UTF-8 fold as ASCII.
std::string fold_case(std::string_view name);

}  // namespace brisel
