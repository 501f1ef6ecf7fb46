#include "files/name_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "files/unique_fd.h"

namespace brisel {

namespace fs = std::filesystem;

namespace {

bool may_be_refused(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F || std::string_view(":*?\"<>|\\").find(c) != std::string_view::npos;
}

// Whether a new name made of `text` can be made in `dir` (it is removed again).
bool makes(const fs::path& dir, const std::string& text) {
  const fs::path made = dir / text;
  UniqueFd fd(::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return errno == EEXIST;
  fd.reset();
  ::unlink(made.c_str());
  return true;
}

// Whether `dir` takes a name with `c` in it. A folder that takes no new name at all (read-only,
// say) refuses for another reason, which the folder's own check reports.
bool takes(const fs::path& dir, char c) {
  std::random_device rd;
  const std::string base = fmt::format(".brisel-name-probe-{:08x}", static_cast<unsigned>(rd()));
  return makes(dir, base + c + 'x') || !makes(dir, base + 'x');
}

}  // namespace

std::optional<char> NameProbe::refused_character(const fs::path& dir, std::string_view name) {
  for (char c : name) {
    if (c == '/' || !may_be_refused(c)) continue;
    auto [it, added] = taken_.try_emplace({dir.native(), c}, true);
    if (added) it->second = takes(dir, c);
    if (!it->second) return c;
  }
  return std::nullopt;
}

std::string shown_character(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F) return fmt::format("U+{:04X}", u);
  return std::string(1, c);
}

}  // namespace brisel
