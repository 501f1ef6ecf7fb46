#include "library/model_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "files/path_text.h"
#include "files/unique_fd.h"
#include "support/calendar.h"

namespace brisel {

namespace {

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

// The walk of a folder tree. Folders are listed by a few threads at once (most of a scan is
// the file system's lookups of each file's size and time); the records are then put in the
// order one thread's depth-first walk would give, so the answer does not depend on timing.
class Walk {
 public:
  explicit Walk(std::string base) : base_(std::move(base)) {}

  // The files found, newest first; equal times keep the walk's order.
  FoundModels run() {
    // The base itself is followed when it is a link. A NUL byte would cut the path short at
    // the system call: such a path names nothing.
    struct stat st;
    if (base_.find('\0') != std::string::npos || ::stat(base_.c_str(), &st) != 0) return {};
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
    FoundModels out;
    out.files = sorted();
    for (auto& w : walkers_) out.paths.push_back(std::move(w.paths));
    return out;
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
    UniqueFd owned(fd);
    std::unique_ptr<DIR, int (*)(DIR*)> dir_stream(::fdopendir(fd), ::closedir);
    if (!dir_stream) return;
    owned.release();  // the stream closes it
    DIR* d = dir_stream.get();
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
      } else if (type == DT_DIR && depth < kMaxWalkDepth) {
        int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
          dir.append(name);
          if (!offer(sub, dir, depth + 1, order)) walk_dir(me, id, sub, dir, depth + 1, order);
          dir.resize(prefix_len);
        }
      }
    }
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

}  // namespace

FoundModels walk_model_files(const std::string& base) {
  return Walk(base).run();
}

}  // namespace brisel
