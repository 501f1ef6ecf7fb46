#include "downloader/new_side_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <thread>

namespace brisel::downloader {

namespace fs = std::filesystem;

Expected<void, AppError> create_part_meta(const fs::path& dir, std::string_view id,
                                          const PartMeta& meta) {
  const fs::path path = meta_path_for(dir, id);
  const std::string text = part_meta_text(meta);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return save_part_meta(dir, id, meta);
    return unexpected(io_error_to_text(std::error_code(errno, std::generic_category())));
  }
  const char* p = text.data();
  size_t left = text.size();
  int err = 0;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    // No truncated side file is left behind: recovery would only skip it.
    ::unlink(path.c_str());
    return unexpected(io_error_to_text(std::error_code(err, std::generic_category())));
  }
  return {};
}

void NewSideFile::ensure() {
  std::call_once(once_, [this] { (void)create_part_meta(side_dir(), side_id(), side_record()); });
}

namespace {

// One writer for the process; it lives as long as the process (detached).
class Writer {
 public:
  static Writer& instance() {
    static Writer* w = new Writer;  // never destroyed: the thread may run while the process ends
    return *w;
  }

  void add(std::vector<std::shared_ptr<NewSideFile>> files) {
    {
      std::lock_guard lock(mu_);
      for (auto& f : files) queue_.push_back(std::move(f));
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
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
      if (current_) waiting.push_back(current_);
    }
    for (auto& f : waiting) f->ensure();
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      current_ = std::move(queue_.front());
      queue_.pop_front();
      auto file = current_;
      lock.unlock();
      file->ensure();
      file.reset();
      lock.lock();
      current_.reset();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<NewSideFile>> queue_;
  std::shared_ptr<NewSideFile> current_;
  bool started_ = false;
};

}  // namespace

void queue_side_files(std::vector<std::shared_ptr<NewSideFile>> files) {
  if (!files.empty()) Writer::instance().add(std::move(files));
}

void write_waiting_side_files() {
  Writer::instance().write_all();
}

}  // namespace brisel::downloader
