// One writer for every output line: callers never wait on stdout.
#pragma once

#include <sys/uio.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brisel::console {

class LineWriter {
 public:
  LineWriter();
  ~LineWriter();
  // Written at once (with whatever is queued before it).
  void post(std::string line);
  // The same for the line `head`, `body`, `tail`; the body is written from where it is (lines
  // that share one large text do not hold a copy each).
  void post(std::string head, std::shared_ptr<const std::string> body, std::string tail);
  // An event line: the writer, once woken, waits a moment for the lines that follow and writes
  // them together, so that a burst of events costs a few wake-ups and writes, not one each.
  // The order of all lines is kept.
  void post_event(std::string line);
  // Blocks until every posted line has been written and flushed.
  void drain();

 private:
  struct Line {
    std::string text;  // the whole line, or the head before `body`
    std::shared_ptr<const std::string> body;
    std::string tail;
  };
  void add(Line line, bool urgent);
  void run();
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable drained_;
  std::deque<Line> queue_;
  bool writing_ = false;
  bool stop_ = false;
  bool idle_ = false;          // the writer waits for a first line
  bool urgent_ = false;        // a line is queued that must not wait
  std::vector<iovec> pieces_;  // the writer's, for the lines it writes at once
  std::thread thread_;
};

}  // namespace brisel::console
