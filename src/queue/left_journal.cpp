#include "queue/left_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/app_error.h"
#include "files/atomic_file.h"
#include "queue/journal_lock.h"
#include "queue/queue_journal.h"
#include "support/log.h"

namespace brisel::queue {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "kelvorn_brisel_lib::downloader::queue";

std::string last_error() {
  return io_error_description(std::error_code(errno, std::system_category()));
}

// The journal's text from its start, at most kMaxJournalBytes; none on a read failure or a
// larger file.
std::optional<std::string> read_journal(int fd) {
  std::string text;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
    at += n;
    if (text.size() > kMaxJournalBytes) return std::nullopt;
  }
}

// Whether the name still leads to the file open as `fd` (its owner may have ended it, or
// another taken it up, between the open and the lock).
bool still_named(int fd, const fs::path& path) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::stat(path.c_str(), &named) == 0 &&
         held.st_ino == named.st_ino && held.st_dev == named.st_dev;
}

}  // namespace

std::optional<JournalView> view_journal(const fs::path& path) {
  // O_NONBLOCK: a FIFO put in its place never holds the reader.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto text = read_journal(fd.get());
  if (!text || !is_journal_text(*text)) return std::nullopt;
  return JournalView{journal_held(fd.get()), journal_records(*text)};
}

Expected<LeftJournal, JournalProblem> LeftJournal::take(const fs::path& path,
                                                        std::chrono::milliseconds patience) {
  auto refused = [](JournalRefusal why, std::string detail = {}) {
    return unexpected(JournalProblem{why, std::move(detail)});
  };
  // Writable: some file systems lock only what the process may write; the records it ends are
  // appended.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return refused(JournalRefusal::Unreadable, last_error());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return refused(JournalRefusal::Unreadable, last_error());
  if (!S_ISREG(st.st_mode)) return refused(JournalRefusal::NotAJournal);
  if (std::error_code ec = lock_journal(fd.get(), patience)) {
    if (ec == std::errc::operation_would_block) return refused(JournalRefusal::Held);
    return refused(JournalRefusal::Unreadable, io_error_description(ec));
  }
  if (!still_named(fd.get(), path))
    return refused(
        JournalRefusal::Unreadable,
        io_error_description(std::make_error_code(std::errc::no_such_file_or_directory)));
  auto text = read_journal(fd.get());
  if (!text) return refused(JournalRefusal::Unreadable, last_error());
  if (!is_journal_text(*text)) return refused(JournalRefusal::NotAJournal);
  return LeftJournal(path, std::move(fd), journal_records(*text));
}

SideFilesWritten LeftJournal::write_side_files() {
  const fs::path dir = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
  SideFilesWritten out;
  for (const auto& [id, meta] : open_) {
    const std::error_code ec = make_side_file(dir, id, meta);
    if (!ec) out.made.insert(id);
    if (!ec || ec == std::errc::file_exists) {
      out.ready.push_back(id);
      continue;
    }
    if (out.error.empty()) out.error = io_error_description(ec);
    LOG_WARN(kTarget, "Cannot write a queued file's side file, its record stays",
             {"journal", path_.string()}, {"task_id", id}, {"error", ec.message()});
  }
  LOG_INFO(kTarget, "Queued files written as side files", {"journal", path_.string()},
           {"count", std::to_string(out.made.size())});
  end(out.ready);
  return out;
}

void LeftJournal::end(const std::vector<std::string>& ids) {
  if (!fd_) return;
  const std::unordered_set<std::string> ending(ids.begin(), ids.end());
  std::string lines;
  bool all = true;
  for (const auto& [id, meta] : open_) {
    if (!ending.count(id))
      all = false;
    else
      ((lines += '-') += id) += '\n';
  }
  // With every record ended the journal goes as it is: nothing to write (a full disk).
  if (!all) {
    struct stat st;
    const off_t was = ::fstat(fd_.get(), &st) == 0 ? st.st_size : -1;
    if (write_fully(fd_.get(), lines)) {
      // A line cut short would run into the next one: it goes, and the records stay open.
      if (was >= 0) (void)::ftruncate(fd_.get(), was);
      return;
    }
  }
  std::erase_if(open_, [&](const auto& r) { return ending.count(r.first) != 0; });
  if (open_.empty() && still_named(fd_.get(), path_)) {
    ::unlink(path_.c_str());
    fd_.reset();
  }
}

void end_left_records(const fs::path& dir, std::string_view id) {
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& path = it->path();
    if (!is_journal_name(path.filename().native())) continue;
    // Read first: most journals of a folder hold other records, and a live one is its
    // process's to settle.
    auto view = view_journal(path);
    if (!view || view->held ||
        std::none_of(view->open.begin(), view->open.end(),
                     [&](const auto& r) { return r.first == id; }))
      continue;
    if (auto left = LeftJournal::take(path)) left->end({std::string(id)});
  }
}

}  // namespace brisel::queue
