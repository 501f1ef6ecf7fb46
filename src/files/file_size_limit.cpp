/*
 * Asks statfs for the folder's file system type: FAT gives its limit at once, FUSE is matched by
 * its canonical path against the mount table's type, and anything else, or any failing call, gives
 * no limit.
 */
#include "files/file_size_limit.h"

#include <sys/statfs.h>

#include <system_error>
#include <vector>

#include "files/mount_table.h"

namespace brisel {

namespace fs = std::filesystem;

namespace {

constexpr long kMsdos = 0x4d44, kFuse = 0x65735546;
// 4 << 30 is 4294967296, so the limit is 4294967295 bytes.
constexpr uint64_t kFatLargest = (uint64_t{4} << 30) - 1;

}  // namespace

std::optional<uint64_t> largest_file_size(const fs::path& dir) {
  struct statfs sf;
  if (::statfs(dir.c_str(), &sf) != 0) return std::nullopt;
  const long type = static_cast<long>(sf.f_type);
  if (type == kMsdos) return kFatLargest;
  if (type != kFuse) return std::nullopt;
  std::error_code ec;
  // mount_of compares against mount points, so the path must be resolved first.
  const fs::path real = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  const std::vector<MountEntry> mounts = read_mount_table();
  const MountEntry* m = mount_of(mounts, real.native());
  if (m && (m->type == "fuse.fusefat" || m->type == "fuseblk.fusefat")) return kFatLargest;
  return std::nullopt;
}

}  // namespace brisel
