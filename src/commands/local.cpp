#include "commands/local.h"

#include "support/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "commands/registration.h"

namespace brisel {

namespace path_text {

namespace {
struct Span {
  size_t start, len;
};

// Components as the platform's path type sees them: empty parts and "." dropped, except a
// leading "." of a relative path.
std::vector<Span> components(std::string_view p) {
  std::vector<Span> out;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    if (j > i) {
      std::string_view part = p.substr(i, j - i);
      if (part != "." || i == 0) out.push_back({i, j - i});
    }
    i = j;
  }
  return out;
}
}  // namespace

std::optional<std::string> parent(std::string_view path) {
  auto comps = components(path);
  if (comps.empty()) return std::nullopt;  // "" or the root alone
  if (comps.size() == 1) {
    if (!path.empty() && path[0] == '/') return std::string("/");
    return std::string();
  }
  const Span& prev = comps[comps.size() - 2];
  return std::string(path.substr(0, prev.start + prev.len));
}

std::optional<std::string> file_name(std::string_view path) {
  auto comps = components(path);
  if (comps.empty()) return std::nullopt;
  std::string_view last = path.substr(comps.back().start, comps.back().len);
  if (last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::string join(std::string_view base, std::string_view rest) {
  if (!rest.empty() && rest[0] == '/') return std::string(rest);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out += '/';
  out += rest;
  return out;
}

std::optional<std::string_view> extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace path_text

namespace {

// The system's description of an error number, "<text> (os error <n>)".
std::string os_text(int err) {
  return io_error_description(std::error_code(err, std::system_category()));
}

// Paths come from the page: a NUL byte would cut the path short at the system call, so such a
// path names nothing.
constexpr const char* kNulText = "file name contained an unexpected NUL byte";
bool has_nul(const std::string& p) {
  return p.find('\0') != std::string::npos;
}

// stat(2) following links; the error's description on failure.
std::optional<std::string> stat_path(const std::string& p, struct stat& st) {
  if (has_nul(p)) return std::string(kNulText);
  if (::stat(p.c_str(), &st) != 0) return os_text(errno);
  return std::nullopt;
}

// Floor division that also holds for negative numbers.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Seconds of the last write as the listing shows them: 0 for times before 1970.
int64_t modified_seconds(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : int64_t(st.st_mtim.tv_sec);
}

// The lowered extension when it is one of the model extensions. Only ASCII letters and the
// Kelvin sign (which lowers to "k") can lower to an ASCII text.
std::optional<std::string> model_extension(std::string_view name) {
  auto ext = path_text::extension(name);
  if (!ext || !is_valid_utf8(*ext)) return std::nullopt;
  std::string lowered = ".";
  for (size_t i = 0; i < ext->size(); ++i) {
    auto c = static_cast<unsigned char>((*ext)[i]);
    if (c < 0x80) {
      lowered += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    } else if (ext->substr(i, 3) == "\xE2\x84\xAA") {
      lowered += 'k';
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  for (const char* m : modelExtensions)
    if (lowered == m) return lowered;
  return std::nullopt;
}

LocalModel make_record(std::string_view name, std::string path, const struct stat& st,
                       std::string ext) {
  LocalModel m;
  m.name = is_valid_utf8(name) ? std::string(name) : std::string();
  m.path = utf8_lossy(path);
  m.size = static_cast<uint64_t>(st.st_size);
  m.modified_at = format_timestamp(modified_seconds(st));
  m.extension = std::move(ext);
  return m;
}

constexpr int kMaxDepth = 5;

class Walk {
 public:
  explicit Walk(std::string base) : base_(std::move(base)) {}

  std::vector<LocalModel> run() {
    // The base itself is followed when it is a link.
    struct stat st;
    if (has_nul(base_) || ::stat(base_.c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) {
      int fd = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) walk_dir(fd, base_, 1);
    } else if (S_ISREG(st.st_mode)) {
      auto name = path_text::file_name(base_).value_or(base_);
      if (auto ext = model_extension(name)) out_.push_back(make_record(name, base_, st, *ext));
    }
    std::stable_sort(out_.begin(), out_.end(), [](const LocalModel& a, const LocalModel& b) {
      return a.modified_at > b.modified_at;
    });
    return std::move(out_);
  }

 private:
  // Lists the folder open at `fd` (taken over), whose entries lie at `depth`.
  void walk_dir(int fd, const std::string& dir_path, int depth) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return;
    }
    std::string prefix = dir_path;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    while (struct dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      struct stat st;
      bool have_stat = false;
      if (type == DT_UNKNOWN) {
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        have_stat = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_REG) {
        auto ext = model_extension(name);
        if (!ext) continue;
        // A file that vanished since the listing is skipped.
        if (!have_stat && ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
          continue;
        if (!S_ISREG(st.st_mode)) continue;
        out_.push_back(make_record(name, prefix + e->d_name, st, std::move(*ext)));
      } else if (type == DT_DIR && depth < kMaxDepth) {
        int sub =
            ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) walk_dir(sub, prefix + e->d_name, depth + 1);
      }
    }
    ::closedir(dir);
  }

  std::string base_;
  std::vector<LocalModel> out_;
};

std::string hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

// rename(2) that refuses to replace an existing target (errno EEXIST); falls back to a check
// and a plain rename on file systems without the flag. 0 or the error number.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string format_timestamp(int64_t seconds) {
  int64_t days = floor_div(seconds, 86400);
  int64_t sod = seconds - days * 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  int64_t z = days + 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  if (y < -262143 || y > 262142) return "Unknown";
  std::string year = (y >= 0 && y <= 9999) ? fmt::format("{:04}", y) : fmt::format("{:+05}", y);
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02}", year, m, d, sod / 3600, (sod / 60) % 60,
                     sod % 60);
}

Json local_model_to_json(const LocalModel& m) {
  Json j = Json::object();
  j["name"] = m.name;
  j["path"] = m.path;
  j["size"] = m.size;
  j["modified_at"] = m.modified_at;
  j["extension"] = m.extension;
  return j;
}

std::vector<LocalModel> scan_model_files(const std::string& base_dir) {
  return Walk(base_dir).run();
}

std::optional<std::string> file_sha256_hex(const std::string& path) {
  if (has_nul(path)) return std::nullopt;
  // Opened without waiting, so that a FIFO cannot hold the thread; only plain files are read
  // (a FIFO or a device such as /dev/zero has no end to digest, a folder cannot be read).
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  unsigned char buf[8192] = {};
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n)) == 1;
  }
  std::optional<std::string> out;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (ok && EVP_DigestFinal_ex(ctx, md, &len) == 1) out = hex(md, len);
  EVP_MD_CTX_free(ctx);
  ::close(fd);
  return out;
}

Expected<Json, AppError> scan_local_models(const std::string& base_dir) {
  struct stat st;
  if (stat_path(base_dir, st)) return Json::array();
  std::vector<LocalModel> found;
  try {
    found = scan_model_files(base_dir);
  } catch (const std::exception& e) {
    return unexpected(AppError::io(fmt::format("Scan task failed: {}", e.what())));
  }
  Json out = Json::array();
  for (const auto& m : found) out.push_back(local_model_to_json(m));
  return out;
}

Expected<Json, AppError> get_file_details(const std::string& path) {
  struct stat st;
  if (auto err = stat_path(path, st))
    return unexpected(AppError::io("Failed to read file metadata: " + *err));
  std::optional<std::string> digest;
  try {
    digest = file_sha256_hex(path);
  } catch (const std::exception& e) {
    return unexpected(AppError::io(fmt::format("SHA256 computation failed: {}", e.what())));
  }
  auto name = path_text::file_name(path);
  Json j = Json::object();
  j["name"] = name && is_valid_utf8(*name) ? *name : std::string();
  j["path"] = path;
  j["size"] = static_cast<uint64_t>(st.st_size);
  j["modified_at"] = format_timestamp(modified_seconds(st));
  j["sha256"] = digest ? Json(*digest) : Json(nullptr);
  return j;
}

Expected<void, AppError> delete_models(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    struct stat st;
    if (stat_path(p, st)) continue;  // nothing there
    // unlink, not remove(): a folder must be refused, never deleted.
    if (::unlink(p.c_str()) != 0)
      return unexpected(AppError::io(fmt::format("Failed to delete '{}': {}", p, os_text(errno))));
  }
  return {};
}

Expected<void, AppError> rename_model(const std::string& old_path, const std::string& new_name) {
  auto parent = path_text::parent(old_path);
  if (!parent) return unexpected(AppError::io("Cannot determine parent directory"));
  // A rename stays in the file's own folder: a name with a separator, or "." or "..", would
  // move the file elsewhere (or name the folder itself).
  if (new_name.empty() || new_name == "." || new_name == ".." ||
      new_name.find('/') != std::string::npos)
    return unexpected(AppError::io(fmt::format(
        "Invalid file name '{}': a new name cannot hold '/' or be '.' or '..'", new_name)));
  std::string target = path_text::join(*parent, new_name);
  auto exists = [&] {
    return unexpected(AppError::io(fmt::format("Target file '{}' already exists", new_name)));
  };
  struct stat st;
  if (!stat_path(target, st)) return exists();
  auto failed = [&](const std::string& why) {
    return unexpected(AppError::io(fmt::format("Failed to rename '{}': {}", old_path, why)));
  };
  if (has_nul(old_path) || has_nul(target)) return failed(kNulText);
  // The check above and the rename are not one step: the rename itself also refuses to
  // replace a file that appeared meanwhile.
  if (int err = rename_no_replace(old_path, target))
    return err == EEXIST ? exists() : failed(os_text(err));
  return {};
}

Expected<void, AppError> move_file(const std::string& source, const std::string& destination) {
  if (has_nul(source) || has_nul(destination))
    return unexpected(AppError::io(fmt::format("Failed to move file: {}", kNulText)));
  // A file already at the destination is kept: the move is refused rather than replacing it.
  // Moving a file onto itself changes nothing and succeeds, as a plain rename would.
  struct stat from, to;
  bool target_exists = ::lstat(destination.c_str(), &to) == 0;
  if (target_exists && ::stat(source.c_str(), &from) == 0 &&
      ::stat(destination.c_str(), &to) == 0 && from.st_dev == to.st_dev && from.st_ino == to.st_ino)
    return {};
  auto exists = [&] {
    return unexpected(
        AppError::io(fmt::format("Failed to move file: '{}' already exists", destination)));
  };
  if (target_exists) return exists();
  if (auto parent = path_text::parent(destination); parent && !parent->empty()) {
    std::error_code ec;
    std::filesystem::create_directories(*parent, ec);
    if (ec)
      return unexpected(AppError::io("Failed to create directory: " + io_error_description(ec)));
  }
  // The rename itself also refuses a file that appeared after the check.
  if (int err = rename_no_replace(source, destination))
    return err == EEXIST ? exists()
                         : unexpected(AppError::io("Failed to move file: " + os_text(err)));
  return {};
}

Expected<void, AppError> open_file(Opener* opener, const std::string& path) {
  // The desktop's handler starts detached and cannot report a missing path itself.
  struct stat st;
  if (auto err = stat_path(path, st))
    return unexpected(AppError::io("Failed to open file: " + *err));
  if (!opener) return unexpected(AppError::io("Failed to open file: no opener available"));
  if (auto err = opener->open(path))
    return unexpected(AppError::io("Failed to open file: " + *err));
  return {};
}

Expected<void, AppError> open_directory(Opener* opener, const std::string& path) {
  if (has_nul(path))
    return unexpected(AppError::io(fmt::format("Failed to open directory: {}", kNulText)));
  std::string target = utf8_lossy(path_text::parent(path).value_or(path));
  if (!opener) return unexpected(AppError::io("Failed to open directory: no opener available"));
  if (auto err = opener->open(target))
    return unexpected(AppError::io("Failed to open directory: " + *err));
  return {};
}

namespace {
CommandResult answer(Expected<Json, AppError> r) {
  if (!r) return CommandResult::failure(app_error_text(std::move(r).error()));
  return CommandResult::success(std::move(*r));
}
CommandResult answer(Expected<void, AppError> r) {
  if (!r) return CommandResult::failure(app_error_text(std::move(r).error()));
  return CommandResult::success();
}
}  // namespace

void register_local_commands(Dispatcher& d) {
  d.add("scan_local_models", RunsOn::Task, [](Args& a, CommandContext&) {
    std::string base;
    if (!a.text("baseDir", base)) return a.failure();
    return answer(scan_local_models(base));
  });
  d.add("get_file_details", RunsOn::Task, [](Args& a, CommandContext&) {
    std::string path;
    if (!a.text("path", path)) return a.failure();
    return answer(get_file_details(path));
  });
  d.add("delete_models", RunsOn::Task, [](Args& a, CommandContext&) {
    std::vector<std::string> paths;
    if (!a.text_list("paths", paths)) return a.failure();
    return answer(delete_models(paths));
  });
  d.add("rename_model", RunsOn::Task, [](Args& a, CommandContext&) {
    std::string old_path, new_name;
    if (!a.text("oldPath", old_path) || !a.text("newName", new_name)) return a.failure();
    return answer(rename_model(old_path, new_name));
  });
  d.add("move_file", RunsOn::Task, [](Args& a, CommandContext&) {
    std::string source, destination;
    if (!a.text("source", source) || !a.text("destination", destination)) return a.failure();
    return answer(move_file(source, destination));
  });
  d.add("open_file", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    std::string path;
    if (!a.text("path", path)) return a.failure();
    return answer(open_file(ctx.app.opener, path));
  });
  d.add("open_directory", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    std::string path;
    if (!a.text("path", path)) return a.failure();
    return answer(open_directory(ctx.app.opener, path));
  });
}

}  // namespace brisel
