// The form two paths are compared by when the question is whether they name one file.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>

#include "files/mount_place.h"

namespace brisel {

// Keys of files, with what was learnt about their folders kept for the next key: a batch of
// thousands of files in one folder resolves and probes that folder once.
class FileKeys {
 public:
  // The key of the file `path` names: its folder with every link resolved (what does not exist
  // yet taken as it will be once made: its "." and ".." as the kernel walks them then) and told
  // by its place in its file system, not by the mount it is
  // reached through (mount_place.h), joined with its name; where that folder's file system ignores
  // case, the names below where it begins to are case-folded. Two paths of one file have one key.
  std::string key_of(const std::filesystem::path& path);

  // Whether names in the folder of `path` are compared case-folded.
  bool folds_case(const std::filesystem::path& path);

 private:
  struct Folder {
    std::string prefix;  // the folder's own part of a key, without a final "/"
    bool fold = false;   // names in it are case-folded
  };
  const Folder& folder(const std::filesystem::path& dir);
  // The key of an existing folder, by its resolved path: the new sub-folders of a batch share
  // their existing parent's, and its file system is probed once.
  Folder existing_folder(const std::filesystem::path& real);
  std::unordered_map<std::string, Folder> folders_;
  std::unordered_map<std::string, Folder> existing_;
  MountPlaces mounts_;
};

}  // namespace brisel
