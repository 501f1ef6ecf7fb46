#include "files/file_size_limit.h"

#include <sys/statfs.h>

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace brisel {

namespace fs = std::filesystem;

namespace {

constexpr long kMsdos = 0x4d44, kFuse = 0x65735546;
constexpr uint64_t kFatLargest = (uint64_t{4} << 30) - 1;

// The type the mount table gives the mount `real` lies under ("fuse.fusefat", ...).
std::string mount_type(const std::string& real) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line, best_type;
  size_t best_len = 0;
  while (std::getline(table, line)) {
    // id parent major:minor root point options [optional...] - type source super-options
    std::istringstream in(line);
    std::string id, parent, dev, root, point;
    in >> id >> parent >> dev >> root >> point;
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type;
    tail >> type;
    // Later mounts over one point hide the earlier ones: the last longest match wins.
    const bool under = real == point || point == "/" ||
                       (real.size() > point.size() && real.compare(0, point.size(), point) == 0 &&
                        real[point.size()] == '/');
    if (under && point.size() >= best_len) {
      best_len = point.size();
      best_type = type;
    }
  }
  return best_type;
}

}  // namespace

std::optional<uint64_t> largest_file_size(const fs::path& dir) {
  struct statfs sf;
  if (::statfs(dir.c_str(), &sf) != 0) return std::nullopt;
  const long type = static_cast<long>(sf.f_type);
  if (type == kMsdos) return kFatLargest;
  if (type != kFuse) return std::nullopt;
  std::error_code ec;
  const fs::path real = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  const std::string t = mount_type(real.native());
  if (t == "fuse.fusefat" || t == "fuseblk.fusefat") return kFatLargest;
  return std::nullopt;
}

}  // namespace brisel
