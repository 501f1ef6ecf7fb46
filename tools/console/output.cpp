#include "output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "files/atomic_file.h"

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

void write_all(std::string_view text) {
  (void)write_fully(STDOUT_FILENO, text);  // a reader gone takes nothing more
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
    // Short lines go out together; a body is written from its own text, and let go of then.
    std::string batch;
    for (Line& line : taken) {
      if (batch.empty())
        batch = std::move(line.text);  // a large answer alone is not copied again
      else
        batch += line.text;
      if (!line.body) continue;
      write_all(batch);
      write_all(*line.body);
      line.body.reset();
      batch = std::move(line.tail);
    }
    write_all(batch);
    taken.clear();
    lock.lock();
    writing_ = false;
    if (queue_.empty()) drained_.notify_all();
  }
}

}  // namespace brisel::console
