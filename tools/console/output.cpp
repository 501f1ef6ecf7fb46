#include "output.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace brisel::console {

LineWriter::LineWriter() : thread_([this] { run(); }) {
  // A larger pipe takes a large answer (a listing, a scan) in a few writes instead of many
  // small ones, each waiting for the reader; nothing changes when stdout is no pipe.
  (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
}

LineWriter::~LineWriter() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

namespace {
// How long the writer gathers event lines after the first one of a burst.
constexpr auto kGather = std::chrono::milliseconds(1);
}  // namespace

void LineWriter::post(std::string line) {
  add({std::move(line), nullptr, {}}, true);
}

void LineWriter::post(std::string head, std::shared_ptr<const std::string> body, std::string tail) {
  add({std::move(head), std::move(body), std::move(tail)}, true);
}

void LineWriter::post_event(std::string line) {
  add({std::move(line), nullptr, {}}, false);
}

namespace {

// Every piece written in order, as few calls as the pipe takes them in: a large answer's head,
// text and tail go with the lines around them, so that the reader is not woken for a tail
// written after the text has filled the pipe. A reader gone takes nothing more.
void write_all(std::vector<iovec>& pieces) {
  size_t at = 0;
  while (at < pieces.size()) {
    const int count = static_cast<int>(std::min<size_t>(pieces.size() - at, IOV_MAX));
    const ssize_t n = ::writev(STDOUT_FILENO, pieces.data() + at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (auto done = static_cast<size_t>(n); done > 0;) {
      iovec& piece = pieces[at];
      const size_t step = std::min(done, piece.iov_len);
      piece.iov_base = static_cast<char*>(piece.iov_base) + step;
      piece.iov_len -= step;
      done -= step;
      if (piece.iov_len == 0) ++at;
    }
    while (at < pieces.size() && pieces[at].iov_len == 0) ++at;
  }
}

void add_piece(std::vector<iovec>& pieces, const std::string& text) {
  if (!text.empty()) pieces.push_back({const_cast<char*>(text.data()), text.size()});
}

}  // namespace

void LineWriter::add(Line line, bool urgent) {
  (line.body ? line.tail : line.text) += '\n';
  bool wake;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(line));
    // A writer that is busy or gathering takes the line without being woken; only an urgent
    // line cuts a gathering short.
    wake = idle_ || (urgent && !urgent_);
    if (urgent) urgent_ = true;
  }
  if (wake) cv_.notify_one();
}

void LineWriter::drain() {
  std::unique_lock lock(mu_);
  if (!queue_.empty() && !urgent_) {
    urgent_ = true;
    cv_.notify_one();
  }
  drained_.wait(lock, [&] { return queue_.empty() && !writing_; });
}

void LineWriter::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    idle_ = true;
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    idle_ = false;
    if (queue_.empty()) {
      if (stop_) return;
      continue;
    }
    if (!urgent_ && !stop_) cv_.wait_for(lock, kGather, [&] { return urgent_ || stop_; });
    urgent_ = false;
    std::deque<Line> taken;
    taken.swap(queue_);
    writing_ = true;
    lock.unlock();
    // The lines go out together, each written from its own text (a large answer is not
    // copied again), and are let go of then.
    pieces_.clear();
    for (const Line& line : taken) {
      add_piece(pieces_, line.text);
      if (!line.body) continue;
      add_piece(pieces_, *line.body);
      add_piece(pieces_, line.tail);
    }
    write_all(pieces_);
    taken.clear();
    lock.lock();
    writing_ = false;
    if (queue_.empty()) drained_.notify_all();
  }
}

}  // namespace brisel::console
