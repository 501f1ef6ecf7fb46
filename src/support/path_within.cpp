#include "support/path_within.h"

#include <system_error>

namespace brisel {

namespace fs = std::filesystem;

bool path_within(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  fs::path base = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return false;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  // Component by component: "/a/bc" is not inside "/a/b". An empty last part is the trailing
  // separator of a folder.
  auto b = base.begin(), bend = base.end();
  auto q = p.begin(), qend = p.end();
  for (; b != bend; ++b) {
    if (b->empty()) continue;
    if (q == qend || *q != *b) return false;
    ++q;
  }
  return true;
}

}  // namespace brisel
