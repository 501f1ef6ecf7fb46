#include "files/path_within.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace brisel {

namespace fs = std::filesystem;

namespace {

enum class Quick { Within, Unsure };

// The common case without resolving both paths whole: `path` written as `folder` followed by
// plain names, each of which is a real folder (no link) or does not exist yet.
Quick quick_within(const fs::path& folder, const fs::path& path) {
  auto b = folder.begin(), bend = folder.end();
  auto q = path.begin(), qend = path.end();
  for (; b != bend; ++b) {
    if (b->empty()) continue;
    if (q == qend || *q != *b) return Quick::Unsure;
    ++q;
  }
  fs::path walked = folder;
  for (; q != qend; ++q) {
    const std::string& name = q->native();
    if (name.empty()) continue;  // a trailing separator
    if (name == "." || name == ".." || name.find('/') != std::string::npos) return Quick::Unsure;
    walked /= *q;
    struct stat st;
    if (::lstat(walked.c_str(), &st) != 0) {
      // Nothing further exists: the rest is taken as written, and plain names stay inside.
      if (errno != ENOENT) return Quick::Unsure;
      for (++q; q != qend; ++q)
        if (q->native() == "." || q->native() == "..") return Quick::Unsure;
      return Quick::Within;
    }
    if (!S_ISDIR(st.st_mode)) return Quick::Unsure;  // a link or a file: the full resolution
  }
  return Quick::Within;
}

}  // namespace

bool path_within(const fs::path& folder, const fs::path& path) {
  if (quick_within(folder, path) == Quick::Within) return true;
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
