// The process's mount table (/proc/self/mountinfo), read line by line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

struct MountEntry {
  std::string device;  // "major:minor"
  std::string root;    // the mounted folder, inside its file system
  std::string point;   // where it is mounted
  std::string type;    // "ext4", "fuse.fusefat", ...
};

// One line of the table, its fields unescaped (the table writes a space, tab, newline or "\"
// in a field as "\" and three octal digits); none for a line it cannot read.
std::optional<MountEntry> read_mount_line(std::string_view line);

// Every mount, in the table's order (a later one over the same point hides the earlier);
// empty when the table cannot be read.
std::vector<MountEntry> read_mount_table();

// The mount the resolved, absolute path `real` lies under: the one of the longest point at or
// above it, the last listed of those; none when no point is.
const MountEntry* mount_of(const std::vector<MountEntry>& mounts, const std::string& real);

}  // namespace brisel
