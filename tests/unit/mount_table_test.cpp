// The mount table as the kernel writes it: fields whose space, tab, newline or "\" is written
// as an octal escape, optional fields before the "-", and the mount a path lies under.
#include "files/mount_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brisel {
namespace {

TEST(MountTable, ReadsALineWithItsFieldsUnescaped) {
  struct Case {
    const char* line;
    const char* root;
    const char* point;
    const char* type;
  };
  const Case cases[] = {
      {"46 28 0:41 / /media/u/FAT\\040STICK rw,relatime - fuse.fusefat fusefat rw", "/",
       "/media/u/FAT STICK", "fuse.fusefat"},
      {"47 28 0:42 /a\\011b /m/tab\\011and\\012newline rw shared:7 master:1 - ext4 /dev/x rw",
       "/a\tb", "/m/tab\tand\nnewline", "ext4"},
      {"48 28 0:43 / /m/back\\134slash rw - vfat /dev/y rw", "/", "/m/back\\slash", "vfat"},
      // Only "\" and three octal digits is an escape.
      {"49 28 0:44 / /m/\\09x\\04 rw - tmpfs none rw", "/", "/m/\\09x\\04", "tmpfs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto m = read_mount_line(c.line);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->device, std::string(c.line).substr(6, 4));
    EXPECT_EQ(m->root, c.root);
    EXPECT_EQ(m->point, c.point);
    EXPECT_EQ(m->type, c.type);
  }
}

TEST(MountTable, RefusesALineWithoutItsFields) {
  for (const char* line : {"", "46 28 0:41 / /m rw", "46 28 0:41 / /m rw -", "46 28"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(read_mount_line(line));
  }
}

TEST(MountTable, APathLiesUnderTheLongestPointAndTheLastMountOverIt) {
  const std::vector<MountEntry> mounts = {
      {"8:1", "/", "/", "ext4"},
      {"0:41", "/", "/media/u/FAT STICK", "fuse.fusefat"},
      {"0:50", "/", "/media/u/FAT STICK", "fuse.bindfs"},
      {"0:42", "/", "/media/u/FAT", "vfat"},
  };
  auto type_of = [&](const std::string& path) { return mount_of(mounts, path)->type; };
  EXPECT_EQ(type_of("/media/u/FAT STICK/models/a.bin"), "fuse.bindfs");
  EXPECT_EQ(type_of("/media/u/FAT"), "vfat");
  EXPECT_EQ(type_of("/media/u/FAT STICKS"), "ext4") << "a point is a whole folder name";
  EXPECT_EQ(mount_of({}, "/x"), nullptr);
}

}  // namespace
}  // namespace brisel
