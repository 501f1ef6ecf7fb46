#include "downloader/new_side_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <thread>

#include "support/unique_fd.h"

namespace brisel::downloader {

namespace fs = std::filesystem;

namespace {

// Writes all of `text` at the descriptor's position and closes it; the errno of the first
// failure, or 0.
int write_and_close(UniqueFd fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  int err = 0;
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (fd.close() != 0 && err == 0) err = errno;
  return err;
}

}  // namespace

Expected<void, AppError> create_part_meta(const fs::path& dir, std::string_view id,
                                          const PartMeta& meta) {
  const fs::path path = meta_path_for(dir, id);
  const std::string text = part_meta_text(meta);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) {
    if (errno == EEXIST) return save_part_meta(dir, id, meta);
    return unexpected(io_app_error(std::error_code(errno, std::generic_category())));
  }
  if (int err = write_and_close(std::move(fd), text); err != 0) {
    // No truncated side file is left behind: recovery would only skip it.
    ::unlink(path.c_str());
    return unexpected(io_app_error(std::error_code(err, std::generic_category())));
  }
  return {};
}

namespace {

// The side file `spent` rewritten with `meta` and renamed to the side file of `id` in `dir`.
// Until the rename it keeps its old name, under which the next start drops it (its task left
// no partial file). It is overwritten and then cut to length, not emptied first: a file
// emptied and written again is flushed to disk when closed (ext4's replace heuristic).
bool reuse_part_meta(const fs::path& spent, const fs::path& dir, std::string_view id,
                     const PartMeta& meta) {
  const std::string text = part_meta_text(meta);
  UniqueFd fd(::open(spent.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  if (::ftruncate(fd.get(), static_cast<off_t>(text.size())) != 0) return false;
  return write_and_close(std::move(fd), text) == 0 &&
         ::rename(spent.c_str(), meta_path_for(dir, id).c_str()) == 0;
}

}  // namespace

class SideFileWriter : public std::enable_shared_from_this<SideFileWriter> {
 public:
  void add(std::vector<std::shared_ptr<NewSideFile>> files) {
    {
      std::lock_guard lock(mu_);
      for (auto& f : files) queue_.push_back(std::move(f));
      if (!started_) {
        started_ = true;
        // The thread holds the writer: it may outlive the runtime, and the process at exit.
        std::thread([self = shared_from_this()] { self->run(); }).detach();
      }
    }
    cv_.notify_one();
  }

  void write_all() {
    std::vector<std::shared_ptr<NewSideFile>> waiting;
    {
      std::lock_guard lock(mu_);
      waiting.assign(queue_.begin(), queue_.end());
      queue_.clear();
      waiting.insert(waiting.end(), in_hand_.begin(), in_hand_.end());
    }
    for (auto& f : waiting) f->ensure_for_start();
  }

  void retire(const fs::path& dir, std::string_view id) {
    const fs::path spent = meta_path_for(dir, id);
    std::shared_ptr<NewSideFile> next;
    {
      std::lock_guard lock(mu_);
      if (!queue_.empty() && queue_.front()->side_dir() == dir) {
        next = std::move(queue_.front());
        queue_.pop_front();
        in_hand_.push_back(next);
      }
    }
    bool adopted = false;
    if (next) {
      adopted = next->adopt(spent);
      std::lock_guard lock(mu_);
      std::erase(in_hand_, next);
    }
    if (!adopted && ::unlink(spent.c_str()) != 0 && errno != ENOENT)
      (void)remove_part_files(dir, id);
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      auto file = std::move(queue_.front());
      queue_.pop_front();
      in_hand_.push_back(file);
      lock.unlock();
      file->ensure_for_start();
      lock.lock();
      std::erase(in_hand_, file);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<NewSideFile>> queue_;
  // Taken from the queue and being written now (by the writer, or made from a retired one).
  std::vector<std::shared_ptr<NewSideFile>> in_hand_;
  bool started_ = false;
};

void NewSideFile::make() {
  if (withdrawn()) return;
  if (create_part_meta(side_dir(), side_id(), side_record()) && withdrawn())
    ::unlink(meta_path_for(side_dir(), side_id()).c_str());
}

void NewSideFile::ensure_for_start() {
  std::call_once(once_, [this] { make(); });
}

bool NewSideFile::adopt(const fs::path& spent) {
  bool adopted = false;
  std::call_once(once_, [&] {
    adopted = true;
    if (withdrawn() || !reuse_part_meta(spent, side_dir(), side_id(), side_record())) {
      ::unlink(spent.c_str());
      make();
    } else if (withdrawn()) {
      ::unlink(meta_path_for(side_dir(), side_id()).c_str());
    }
  });
  return adopted;
}

std::shared_ptr<SideFileWriter> make_side_file_writer() {
  return std::make_shared<SideFileWriter>();
}

void queue_side_files(const DownloadRuntime& rt, std::vector<std::shared_ptr<NewSideFile>> files) {
  if (!files.empty()) rt.side_files->add(std::move(files));
}

void write_waiting_side_files(const DownloadRuntime& rt) {
  if (rt.side_files) rt.side_files->write_all();
}

void retire_side_file(const DownloadRuntime& rt, const fs::path& dir, std::string_view id) {
  rt.side_files->retire(dir, id);
}

}  // namespace brisel::downloader
