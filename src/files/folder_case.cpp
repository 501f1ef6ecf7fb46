/*
 * Decides how a folder treats case from the statfs type. ext4, tmpfs and f2fs follow the folder's
 * casefold flag, and some types have fixed answers. Unknown types are probed by making a random
 * file and looking up its case-swapped twin. fold_case applies NFD and then case folding through
 * GLib, with ASCII lowering for bytes that are not UTF-8.
 */
#include "files/folder_case.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <random>
#include <string>

#include "base/utf8.h"
#include "files/unique_fd.h"

#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif

namespace brisel {

namespace fs = std::filesystem;

namespace {

// File system types (statfs's f_type).
constexpr long kExt4 = 0xEF53, kTmpfs = 0x01021994, kF2fs = 0xF2F52010, kBtrfs = 0x9123683E;
constexpr long kMsdos = 0x4d44, kExfat = 0x2011BAB0;
constexpr long kSquashfs = 0x73717368, kErofs = 0xE0F5E1E2, kProc = 0x9fa0;

// One name in the folder made and its twin of the other case looked up.
FolderCase probe(const fs::path& dir) {
  std::random_device rd;
  const char hex[] = "0123456789abcdef";
  std::string name = ".Brisel-Case-Probe-";
  // Twelve random hex digits keep probes apart, and O_EXCL below fails rather than reusing a file
  // already there.
  for (int i = 0; i < 12; ++i) name += hex[rd() % 16];
  std::string twin = name;
  // Each ASCII letter flips case, so ".Brisel-Case-Probe-3af" becomes ".bRISEL-cASE-pROBE-3AF".
  for (char& c : twin)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  const fs::path made = dir / name;
  UniqueFd fd(::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  // A folder where the file cannot be made, for whatever reason, counts as case-sensitive.
  if (!fd) return FolderCase::Sensitive;
  fd.reset();
  struct stat st;
  // The twin is found only where lookup ignored case, or where such a name already stands.
  const bool folds = ::lstat((dir / twin).c_str(), &st) == 0;
  ::unlink(made.c_str());
  return folds ? FolderCase::IgnoredOnFileSystem : FolderCase::Sensitive;
}

}  // namespace

bool has_case_fold_flag(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  int flags = 0;
  // Where the ioctl fails or is unsupported, the folder counts as unflagged.
  if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  return (flags & FS_CASEFOLD_FL) != 0;
}

FolderCase folder_case(const fs::path& dir) {
  struct statfs sf;
  if (::statfs(dir.c_str(), &sf) != 0) return FolderCase::Sensitive;
  switch (static_cast<long>(sf.f_type)) {
    case kExt4:
    case kTmpfs:
    case kF2fs:
      return has_case_fold_flag(dir) ? FolderCase::IgnoredInFolder : FolderCase::Sensitive;
    case kBtrfs:
    case kSquashfs:
    case kErofs:
    case kProc:
      return FolderCase::Sensitive;
    case kMsdos:
    case kExfat:
      return FolderCase::IgnoredOnFileSystem;
    default:
      // FUSE, network and other unlisted types are answered by the probe, which writes into the
      // folder.
      return probe(dir);
  }
}

std::string fold_case(std::string_view name) {
  if (is_valid_utf8(name)) {
    gchar* nfd = g_utf8_normalize(name.data(), static_cast<gssize>(name.size()), G_NORMALIZE_NFD);
    if (nfd) {
      // The -1 length relies on g_utf8_normalize returning a NUL-terminated string.
      gchar* folded = g_utf8_casefold(nfd, -1);
      g_free(nfd);
      std::string out(folded);
      g_free(folded);
      return out;
    }
  }
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace brisel
