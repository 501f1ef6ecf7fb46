// Where a resolved path lies, told apart from the mount it is reached through: one folder
// mounted twice (a bind mount) has one place.
#pragma once

#include <string>
#include <vector>

#include "files/mount_table.h"

namespace brisel {

class MountPlaces {
 public:
  // Reads the process's mount table (once: the object lives as long as one check).
  MountPlaces();

  // The place of the resolved, absolute path `real`: its mount's device and the mount's root
  // inside that file system, joined with the rest of the path. A path under no listed mount
  // (or where the table cannot be read) is its own place. With `fold_root` (a file system
  // that ignores case throughout) the root is case-folded, as the names below it are.
  std::string place_of(const std::string& real, bool fold_root) const;

 private:
  std::vector<MountEntry> mounts_;  // in the table's order: a later one over the same point wins
};

}  // namespace brisel
