// One writer for every output line: callers never wait on stdout.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace brisel::console {

class LineWriter {
 public:
  LineWriter();
  ~LineWriter();
  void post(std::string line);
  // Blocks until every posted line has been written and flushed.
  void drain();

 private:
  void run();
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable drained_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace brisel::console
