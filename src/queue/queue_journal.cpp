#include "queue/queue_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

#include "engine/unnamed_file.h"
#include "files/atomic_file.h"
#include "files/file_key.h"
#include "files/unique_fd.h"
#include "models/side_file_names.h"
#include "queue/journal_lock.h"
#include "queue/left_journal.h"
#include "queue/task_id.h"
#include "support/log.h"

namespace brisel::queue {

namespace fs = std::filesystem;
using engine::link_descriptor;

namespace {

// The first line of every journal: a file of that name without it is not ours and is left alone.
constexpr std::string_view kHeader = "kelvorn-brisel queue 1\n";
constexpr const char* kTarget = "kelvorn_brisel_lib::downloader::queue";

std::string read_all(int fd) {
  std::string text;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

// Gives each open record of the journal at `path` (read through `fd`) its side file, then
// removes the journal; a file without the journal's header is left as it is.
void write_open_records(const fs::path& path, int fd) {
  const std::string text = read_all(fd);
  if (!text.starts_with(kHeader)) return;
  const fs::path dir = path.parent_path();
  size_t made = 0;
  for (const auto& [id, meta] : journal_records(text))
    if (create_side_file_if_absent(dir, id, meta)) ++made;
  ::unlink(path.c_str());
  LOG_INFO(kTarget, "Queued files written as side files", {"journal", path.string()},
           {"count", std::to_string(made)});
}

}  // namespace

bool is_journal_name(std::string_view name) {
  return name.ends_with(kQueueJournalSuffix) &&
         is_task_id(name.substr(0, name.size() - kQueueJournalSuffix.size()));
}

bool is_journal_text(std::string_view text) {
  return text.starts_with(kHeader);
}

// The records of a journal's text still open, in their order. A line cut short by the end of
// the text (a write the process did not finish) counts as not written.
std::vector<std::pair<std::string, PartMeta>> journal_records(std::string_view text) {
  if (!is_journal_text(text)) return {};
  text.remove_prefix(kHeader.size());
  std::vector<std::pair<std::string, PartMeta>> added;
  std::unordered_set<std::string> settled;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) break;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.size() < 2) continue;
    if (line[0] == '-') {
      settled.emplace(line.substr(1));
      continue;
    }
    const size_t space = line.find(' ');
    if (line[0] != '+' || space == std::string_view::npos) continue;
    std::string_view id = line.substr(1, space - 1);
    if (!is_task_id(id)) continue;
    auto meta = parse_part_meta(line.substr(space + 1));
    if (!meta) continue;
    added.emplace_back(std::string(id), std::move(*meta));
  }
  std::erase_if(added, [&](const auto& r) { return settled.count(r.first) != 0; });
  return added;
}

class QueueJournal {
 public:
  QueueJournal(fs::path path, UniqueFd fd, off_t size)
      : path_(std::move(path)), fd_(std::move(fd)), size_(size) {}

  // Appends `text` whole, or nothing of it.
  // The write's error when nothing was appended.
  std::error_code append(std::string_view text, size_t records) {
    std::lock_guard lock(mu_);
    if (let_go_if_moved()) return std::make_error_code(std::errc::bad_file_descriptor);
    if (auto ec = write_fully(fd_.get(), text)) {
      (void)::ftruncate(fd_.get(), size_);
      return ec;
    }
    size_ += static_cast<off_t>(text.size());
    open_ += records;
    return {};
  }

  // True when the record was settled here: no side file was made from it, nor will be.
  bool settle(std::string_view id) {
    std::lock_guard lock(mu_);
    return settle_locked(id);
  }

  // The task stops with its files kept: its side file (unless it has one) stands for the
  // record from now on.
  void keep(std::string_view id, const fs::path& dir, const PartMeta& meta) {
    std::lock_guard lock(mu_);
    // Its files went with the journal's folder, whose journal keeps the record open there.
    if (let_go_if_moved()) return;
    (void)create_side_file_if_absent(dir, id, meta);
    (void)settle_locked(id);
  }

  void seal() {
    std::lock_guard lock(mu_);
    sealed_ = true;
    finish_if_done();
  }

  void write_waiting() {
    std::lock_guard lock(mu_);
    if (let_go_if_moved()) return;
    write_open_records(path_, fd_.get());
    gone_ = true;
    fd_.reset();
  }

 private:
  bool settle_locked(std::string_view id) {
    if (let_go_if_moved()) return false;
    std::string line;
    line.reserve(id.size() + 2);
    line += '-';
    line += id;
    line += '\n';
    if (write_fully(fd_.get(), line)) {
      // The record would stay open: the journal's other records become side files now, and
      // the caller removes this one's with the rest of its files.
      (void)::ftruncate(fd_.get(), size_);
      write_open_records(path_, fd_.get());
      gone_ = true;
      fd_.reset();
      return false;
    }
    size_ += static_cast<off_t>(line.size());
    if (open_ > 0) --open_;
    finish_if_done();
    return true;
  }

  // A journal whose name no longer leads to it (its folder was moved, removed or replaced) is let
  // go of, its lock with it: its open records stay in it, downloads that the start-up or an
  // import in the folder it went to can continue; nothing is written about them here any more,
  // and nothing in the folder that took its place. True when it is let go of (or was).
  bool let_go_if_moved() {
    if (gone_) return true;
    struct stat held, named;
    if (::fstat(fd_.get(), &held) == 0 && held.st_nlink > 0 && ::stat(path_.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev)
      return false;
    LOG_WARN(kTarget, "Queue journal moved or removed, its open records stay in it",
             {"journal", path_.string()});
    fd_.reset();
    gone_ = true;
    return true;
  }

  void finish_if_done() {
    if (gone_ || !sealed_ || open_ > 0) return;
    if (let_go_if_moved()) return;
    ::unlink(path_.c_str());
    fd_.reset();
    gone_ = true;
  }

  std::mutex mu_;
  const fs::path path_;
  UniqueFd fd_;
  off_t size_ = 0;
  size_t open_ = 0;
  bool sealed_ = false;
  bool gone_ = false;
};

std::shared_ptr<QueueJournal> QueueJournals::open(const fs::path& dir, std::string_view id) {
  fs::path path = dir / (std::string(id) += kQueueJournalSuffix);
  // Made without a name, locked, then named: another process's start-up never finds it
  // unlocked. Where the file system cannot, the files get side files of their own.
  UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  const char* step = "made";
  auto name = [&]() -> std::error_code {
    auto last = [] { return std::error_code(errno, std::system_category()); };
    if (!fd) return last();
    step = "locked";
    if (std::error_code e = lock_journal(fd.get())) return e;
    if (::fcntl(fd.get(), F_SETFL, O_APPEND) != 0) return last();
    step = "written";
    if (std::error_code e = write_fully(fd.get(), kHeader)) return e;
    step = "named";
    return link_descriptor(fd.get(), path);
  };
  const std::error_code named = name();
  // Every batch lists its folder (its start has, and refused it where it could not), which
  // holds its side files with a journal or without; outside the lock, which the transfers take
  // to settle.
  (void)list_folder(dir);
  if (named) {
    LOG_WARN(kTarget, "No queue journal; side files instead", {"path", path.string()},
             {"step", step}, {"error", named.message()});
    return nullptr;
  }
  auto journal = std::make_shared<QueueJournal>(std::move(path), std::move(fd),
                                                static_cast<off_t>(kHeader.size()));
  {
    std::lock_guard lock(mu_);
    std::erase_if(live_, [](const auto& w) { return w.expired(); });
    live_.push_back(journal);
  }
  return journal;
}

namespace {

// The index, opened and locked against the other processes' changes to it.
UniqueFd lock_index(const fs::path& index) {
  std::error_code ec;
  fs::create_directories(index.parent_path(), ec);
  UniqueFd fd(::open(index.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd && ::flock(fd.get(), LOCK_EX) != 0) fd.reset();
  return fd;
}

// A journal or a side file: what the next start has to look for in the folder.
bool holds_unfinished(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (is_journal_name(name) || name.ends_with(kSideFileSuffix)) return true;
  }
  return false;
}

bool listed(std::string_view text, std::string_view folder) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(at, end - at) == folder) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

std::error_code QueueJournals::list_folder(const fs::path& dir) {
  if (index_.empty()) return {};
  std::error_code ec;
  const fs::path absolute = fs::absolute(dir, ec);
  if (ec) return ec;
  // One folder a line: a folder whose name holds a line break cannot be listed.
  if (absolute.native().find('\n') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  UniqueFd fd = lock_index(index_);
  if (!fd) ec = std::error_code(errno, std::system_category());
  // Fifty batches into one folder make one line, not fifty.
  if (fd && listed(read_all(fd.get()), absolute.native())) return {};
  if (fd) {
    const off_t was = ::lseek(fd.get(), 0, SEEK_END);
    ec = write_fully(fd.get(), absolute.native() + "\n");
    // A line cut short (a full disk) would run into the next one: it goes.
    if (ec && was >= 0) (void)::ftruncate(fd.get(), was);
  }
  if (ec)
    LOG_WARN(kTarget, "Cannot list the folder in the queue index", {"index", index_.string()},
             {"dir", dir.string()}, {"error", ec.message()});
  return ec;
}

void QueueJournals::set_searched_folder(std::function<fs::path()> searched) {
  std::lock_guard lock(mu_);
  searched_ = std::move(searched);
}

std::optional<AppError> QueueJournals::list_batch_folder(const fs::path& dir) {
  const std::error_code ec = list_folder(dir);
  if (!ec) return std::nullopt;
  std::function<fs::path()> searched;
  {
    std::lock_guard lock(mu_);
    searched = searched_;
  }
  if (searched) {
    FileKeys keys;
    if (keys.key_of(dir / "") == keys.key_of(searched() / "")) return std::nullopt;
  }
  return AppError::io(fmt::format("Failed to record the folder '{}' for the next start: {}",
                                  dir.string(), io_error_description(ec)));
}

namespace {

// The index's folders, each once.
std::vector<std::string> listed_folders(const std::string& text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string folder = text.substr(at, end - at);
    at = end + 1;
    if (!folder.empty() && seen.insert(folder).second) out.push_back(std::move(folder));
  }
  return out;
}

}  // namespace

std::vector<fs::path> QueueJournals::recover(const fs::path& dir) {
  recover_queue_journals(dir);
  std::vector<fs::path> others;
  if (index_.empty()) return others;
  // The index is held only to read and to rewrite it: a batch of another process lists its
  // folder meanwhile without waiting for this start's recovery.
  std::vector<std::string> folders;
  {
    UniqueFd fd = lock_index(index_);
    if (!fd) return others;
    folders = listed_folders(read_all(fd.get()));
  }
  // The download folder, searched above, is often listed too: a large one is not read twice.
  std::error_code ec;
  const std::string searched = fs::absolute(dir, ec).native();
  for (const std::string& folder : folders)
    if (folder != searched) {
      recover_queue_journals(folder);
      others.emplace_back(folder);
    }
  UniqueFd fd = lock_index(index_);
  if (!fd) return others;
  std::string kept;
  const std::unordered_set<std::string> done(folders.begin(), folders.end());
  for (const std::string& folder : listed_folders(read_all(fd.get())))
    if (!done.count(folder) || holds_unfinished(folder)) kept += folder + "\n";
  if (::ftruncate(fd.get(), 0) != 0 || write_fully(fd.get(), kept))
    LOG_WARN(kTarget, "Cannot rewrite the queue index", {"index", index_.string()});
  return others;
}

Expected<void, AppError> QueueJournals::record(const std::shared_ptr<QueueJournal>& journal,
                                               const fs::path& dir,
                                               const std::vector<QueuedRecord>& files) {
  if (journal) {
    std::string text;
    size_t size = 0;
    for (const QueuedRecord& f : files)
      size += f.id.size() + f.meta.final_path.size() + f.meta.part_path.size() +
              f.meta.repo_id.size() + f.meta.filename.size() + 256;
    text.reserve(size);
    for (const QueuedRecord& f : files) {
      text += '+';
      text += f.id;
      text += ' ';
      append_part_meta_line(text, f.meta);
      text += '\n';
    }
    if (!journal->append(text, files.size())) {
      std::lock_guard lock(mu_);
      for (const QueuedRecord& f : files) by_task_.emplace(std::string(f.id), journal);
      return {};
    }
  }
  // Each file its side file; a file that gets none would vanish at a crash, so then none of
  // them is recorded.
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].has_side_file) continue;
    if (auto ec = make_side_file(dir, files[i].id, files[i].meta)) {
      for (size_t k = 0; k < i; ++k)
        if (!files[k].has_side_file) ::unlink(meta_path_for(dir, files[k].id).c_str());
      return unexpected(
          AppError::io(fmt::format("Failed to record the queued downloads in '{}': {}",
                                   dir.string(), io_error_description(ec))));
    }
  }
  return {};
}

void QueueJournals::seal(const std::shared_ptr<QueueJournal>& journal) {
  if (journal) journal->seal();
}

std::shared_ptr<QueueJournal> QueueJournals::take(std::string_view id) {
  std::lock_guard lock(mu_);
  if (by_task_.empty()) return nullptr;
  auto it = by_task_.find(std::string(id));
  if (it == by_task_.end()) return nullptr;
  std::shared_ptr<QueueJournal> journal = std::move(it->second);
  by_task_.erase(it);
  return journal;
}

bool QueueJournals::settle(std::string_view id) {
  auto journal = take(id);
  return journal && journal->settle(id);
}

void QueueJournals::keep_as_side_file(std::string_view id, const fs::path& dir,
                                      const PartMeta& meta) {
  // Taken out first: a cancel that comes meanwhile finds no record and removes the side file
  // made here.
  std::shared_ptr<QueueJournal> journal = take(id);
  if (journal) journal->keep(id, dir, meta);
}

void QueueJournals::write_waiting() {
  std::vector<std::shared_ptr<QueueJournal>> journals;
  {
    std::lock_guard lock(mu_);
    for (const auto& w : live_)
      if (auto j = w.lock()) journals.push_back(std::move(j));
  }
  for (const auto& j : journals) j->write_waiting();
}

void recover_queue_journals(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (!is_journal_name(path.filename().native())) continue;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A live process's is left alone.
    if (auto left = LeftJournal::take(path)) (void)left->write_side_files();
  }
}

std::error_code make_side_file(const fs::path& dir, std::string_view id, const PartMeta& meta) {
  const fs::path path = meta_path_for(dir, id);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return std::error_code(errno, std::generic_category());
  std::error_code ec = write_fully(fd.get(), part_meta_text(meta));
  if (!ec && fd.close() != 0) ec = std::error_code(errno, std::generic_category());
  if (ec) {
    // No truncated side file is left behind: recovery would only skip it.
    ::unlink(path.c_str());
  }
  return ec;
}

bool create_side_file_if_absent(const fs::path& dir, std::string_view id, const PartMeta& meta) {
  return !make_side_file(dir, id, meta);
}

void write_waiting_side_files(const DownloadRuntime& rt) {
  if (rt.queue_journals) rt.queue_journals->write_waiting();
}

}  // namespace brisel::queue
