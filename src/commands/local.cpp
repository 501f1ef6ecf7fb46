#include "commands/local.h"

#include "support/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "commands/registration.h"
#include "support/json_write.h"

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

// The index in modelExtensions of the lowered extension, or -1 when it is none of them. Only
// ASCII letters and the Kelvin sign (which lowers to "k") can lower to an ASCII text.
int model_extension_index(std::string_view name) {
  auto ext = path_text::extension(name);
  if (!ext) return -1;
  char lowered[16] = {'.'};
  size_t n = 1;
  for (size_t i = 0; i < ext->size(); ++i) {
    if (n >= sizeof lowered) return -1;  // longer than every model extension
    auto c = static_cast<unsigned char>((*ext)[i]);
    if (c < 0x80) {
      lowered[n++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    } else if (ext->substr(i, 3) == "\xE2\x84\xAA") {
      lowered[n++] = 'k';
      i += 2;
    } else {
      return -1;  // anything else is not ASCII once lowered, or not valid UTF-8
    }
  }
  std::string_view text(lowered, n);
  for (size_t k = 0; k < modelExtensions.size(); ++k)
    if (text == modelExtensions[k]) return static_cast<int>(k);
  return -1;
}

constexpr int kMaxDepth = 5;

// Where an entry comes in the walk's depth-first order: its position in the listing of each
// folder on its way down (from 1; 0 past its own depth). Comparing these lists element by
// element gives the order of a walk made by one thread, whatever thread met the entry.
using WalkOrder = std::array<uint32_t, kMaxDepth>;

// One file found by the walk. The paths of one walker's files share one buffer: a scan of a
// hundred thousand files makes no allocation per file.
struct Found {
  uint64_t size;
  int64_t seconds;  // modified_seconds()
  size_t path_at;
  size_t name_at;
  uint32_t path_len;
  uint32_t name_len;
  WalkOrder order;
  uint16_t walker;  // whose buffer holds the path
  uint8_t ext;      // index in modelExtensions
};

// The last second whose text has four year digits: up to it, texts sort as the seconds do.
constexpr int64_t kLastFourDigitYear = 253402300799;  // 9999-12-31 23:59:59

struct CivilDate {
  int64_t y, m, d;
};

// Civil date from days since 1970-01-01 (proleptic Gregorian).
CivilDate civil_from_days(int64_t days) {
  int64_t z = days + 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {m <= 2 ? y + 1 : y, m, d};
}

// format_timestamp for seconds in 0..kLastFourDigitYear, without allocating.
void append_timestamp(std::string& out, int64_t seconds) {
  int64_t sod = seconds % 86400;
  auto [y, m, d] = civil_from_days(seconds / 86400);
  const char b[19] = {char('0' + y / 1000),
                      char('0' + y / 100 % 10),
                      char('0' + y / 10 % 10),
                      char('0' + y % 10),
                      '-',
                      char('0' + m / 10),
                      char('0' + m % 10),
                      '-',
                      char('0' + d / 10),
                      char('0' + d % 10),
                      ' ',
                      char('0' + sod / 36000),
                      char('0' + sod / 3600 % 10),
                      ':',
                      char('0' + sod / 600 % 6),
                      char('0' + sod / 60 % 10),
                      ':',
                      char('0' + sod % 60 / 10),
                      char('0' + sod % 10)};
  out.append(b, sizeof b);
}

// The walk of a folder tree. Folders are listed by a few threads at once (most of a scan is
// the file system's lookups of each file's size and time); the records are then put in the
// order one thread's depth-first walk would give, so the answer does not depend on timing.
class Walk {
 public:
  explicit Walk(std::string base) : base_(std::move(base)) {}

  // The files found, newest first; equal times keep the walk's order.
  std::vector<Found> run() {
    // The base itself is followed when it is a link.
    struct stat st;
    if (has_nul(base_) || ::stat(base_.c_str(), &st) != 0) return {};
    walkers_.emplace_back();
    if (S_ISDIR(st.st_mode)) {
      int fd = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) {
        queue_.push_back(Folder{fd, base_, 1, WalkOrder{}});
        run_walkers();
      }
    } else if (S_ISREG(st.st_mode)) {
      auto name = path_text::file_name(base_).value_or(base_);
      if (int ext = model_extension_index(name); ext >= 0) {
        Walker& w = walkers_.front();
        w.add(base_, 0, st, ext, WalkOrder{}, 0);
        w.found.back().name_at = w.paths.size();  // the name as the path type sees it
        w.found.back().name_len = static_cast<uint32_t>(name.size());
        w.paths.append(name);
      }
    }
    return sorted();
  }

  std::string_view path(const Found& f) const {
    return {walkers_[f.walker].paths.data() + f.path_at, f.path_len};
  }
  std::string_view name(const Found& f) const {
    return {walkers_[f.walker].paths.data() + f.name_at, f.name_len};
  }

 private:
  // A folder still to be listed: open at `fd`, its entries at `depth`.
  struct Folder {
    int fd;
    std::string path;
    int depth;
    WalkOrder order;  // the folder's own place; its entries take the next element
  };

  struct Walker {
    std::string paths;
    std::vector<Found> found;
    void add(std::string_view path, size_t name_len, const struct stat& st, int ext,
             const WalkOrder& order, uint16_t id) {
      // The name is the path's last part.
      found.push_back(Found{static_cast<uint64_t>(st.st_size), modified_seconds(st), paths.size(),
                            paths.size() + path.size() - name_len,
                            static_cast<uint32_t>(path.size()), static_cast<uint32_t>(name_len),
                            order, id, static_cast<uint8_t>(ext)});
      paths.append(path);
    }
  };

  // Past this many folders waiting, a walker lists what it finds itself, so that a folder of
  // thousands of sub-folders does not hold thousands of open descriptors.
  static constexpr size_t kMaxQueued = 64;
  static constexpr unsigned kMaxWalkers = 4;

  void run_walkers() {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWalkers);
    walkers_.resize(n);
    std::vector<std::thread> helpers;
    try {
      for (unsigned i = 1; i < n; ++i) helpers.emplace_back([this, i] { work(uint16_t(i)); });
    } catch (const std::system_error&) {
      // No more threads: the walkers that started do the whole walk.
    }
    work(0);
    for (auto& t : helpers) t.join();
  }

  void work(uint16_t id) {
    Walker& me = walkers_[id];
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty() || busy_ == 0; });
      if (queue_.empty()) break;  // nothing waiting and nobody listing: the walk is done
      Folder f = std::move(queue_.back());
      queue_.pop_back();
      ++busy_;
      lock.unlock();
      walk_dir(me, id, f.fd, f.path, f.depth, f.order);
      lock.lock();
      --busy_;
      if (busy_ == 0 && queue_.empty()) cv_.notify_all();
    }
    cv_.notify_all();
  }

  // Hands the folder to another walker when the queue has room; false when it is full.
  bool offer(int fd, const std::string& path, int depth, const WalkOrder& order) {
    if (walkers_.size() < 2) return false;
    std::lock_guard lock(mu_);
    if (queue_.size() >= kMaxQueued) return false;
    queue_.push_back(Folder{fd, path, depth, order});
    cv_.notify_one();
    return true;
  }

  // Lists the folder open at `fd` (taken over), whose path is `dir` and whose entries lie at
  // `depth`. `dir` is a scratch buffer: it comes back as it was given.
  void walk_dir(Walker& me, uint16_t id, int fd, std::string& dir, int depth, WalkOrder order) {
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      return;
    }
    const size_t dir_len = dir.size();
    if (!dir.empty() && dir.back() != '/') dir += '/';
    const size_t prefix_len = dir.size();
    uint32_t position = 0;
    while (struct dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      order[depth - 1] = ++position;
      unsigned char type = e->d_type;
      struct stat st;
      bool have_stat = false;
      if (type == DT_UNKNOWN) {
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        have_stat = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_REG) {
        int ext = model_extension_index(name);
        if (ext < 0) continue;
        // A file that vanished since the listing is skipped.
        if (!have_stat && ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        dir.append(name);
        me.add(dir, name.size(), st, ext, order, id);
        dir.resize(prefix_len);
      } else if (type == DT_DIR && depth < kMaxDepth) {
        int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
          dir.append(name);
          if (!offer(sub, dir, depth + 1, order)) walk_dir(me, id, sub, dir, depth + 1, order);
          dir.resize(prefix_len);
        }
      }
    }
    ::closedir(d);
    dir.resize(dir_len);
  }

  // Newest first by the modified_at text; equal texts in the walk's order.
  std::vector<Found> sorted() {
    std::vector<Found> all;
    size_t total = 0;
    for (auto& w : walkers_) total += w.found.size();
    all.reserve(total);
    for (auto& w : walkers_) {
      all.insert(all.end(), w.found.begin(), w.found.end());
      std::vector<Found>().swap(w.found);
    }
    bool four_digit_years = std::all_of(
        all.begin(), all.end(), [](const Found& f) { return f.seconds <= kLastFourDigitYear; });
    if (four_digit_years) {
      // Texts of one width, one per second: their order is the seconds' order.
      std::sort(all.begin(), all.end(), [](const Found& a, const Found& b) {
        if (a.seconds != b.seconds) return a.seconds > b.seconds;
        return a.order < b.order;
      });
      return all;
    }
    std::vector<std::pair<std::string, Found>> keyed;
    keyed.reserve(all.size());
    for (auto& f : all) keyed.emplace_back(format_timestamp(f.seconds), f);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      return a.second.order < b.second.order;
    });
    for (size_t i = 0; i < keyed.size(); ++i) all[i] = keyed[i].second;
    return all;
  }

  std::string base_;
  std::deque<Walker> walkers_;  // a deque: a walker's place never moves while others are added
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Folder> queue_;
  unsigned busy_ = 0;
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
  auto [y, m, d] = civil_from_days(days);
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
  Walk walk(base_dir);
  std::vector<LocalModel> out;
  for (const Found& f : walk.run()) {
    LocalModel m;
    std::string_view name = walk.name(f);
    m.name = is_valid_utf8(name) ? std::string(name) : std::string();
    m.path = utf8_lossy(walk.path(f));
    m.size = f.size;
    m.modified_at = format_timestamp(f.seconds);
    m.extension = modelExtensions[static_cast<size_t>(f.ext)];
    out.push_back(std::move(m));
  }
  return out;
}

std::string scan_model_files_json(const std::string& base_dir) {
  Walk walk(base_dir);
  std::vector<Found> found = walk.run();
  std::string out;
  // Room for the whole answer when no name needs an escape: keys, brackets and commas take
  // 61 bytes a record, the time 19, the size and the extension at most 20 and 12.
  size_t room = 2;
  for (const Found& f : found) room += f.path_len + f.name_len + 61 + 19 + 20 + 12;
  out.reserve(room);
  out += '[';
  for (size_t i = 0; i < found.size(); ++i) {
    const Found& f = found[i];
    if (i) out += ',';
    std::string_view name = walk.name(f), path = walk.path(f);
    out += "{\"name\":";
    append_json_string(out, is_valid_utf8(name) ? name : std::string_view());
    out += ",\"path\":";
    if (is_valid_utf8(path))
      append_json_string(out, path);
    else
      append_json_string(out, utf8_lossy(path));
    out += ",\"size\":";
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, f.size);
    out.append(digits, r.ptr);
    out += ",\"modified_at\":\"";
    if (f.seconds <= kLastFourDigitYear)
      append_timestamp(out, f.seconds);
    else
      out += format_timestamp(f.seconds);
    out += "\",\"extension\":\"";
    out += modelExtensions[static_cast<size_t>(f.ext)];
    out += "\"}";
  }
  out += ']';
  return out;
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

Expected<std::string, AppError> scan_local_models(const std::string& base_dir) {
  struct stat st;
  if (stat_path(base_dir, st)) return std::string("[]");
  try {
    return scan_model_files_json(base_dir);
  } catch (const std::exception& e) {
    return unexpected(AppError::io(fmt::format("Scan task failed: {}", e.what())));
  }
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
    auto r = scan_local_models(base);
    if (!r) return CommandResult::failure(app_error_text(std::move(r).error()));
    return CommandResult::success_text(std::move(*r));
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
