// The signals' way to the stream a run waits on, and to the back-off sleep between two of its
// requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "net/http_stream.h"

namespace brisel::engine {

// A new stream per request, one holder per run. The callbacks may fire on any thread, also
// after the run has ended.
class CurrentWaker {
 public:
  void set(std::optional<net::Waker> w) {
    std::lock_guard lock(mu_);
    waker_ = std::move(w);
  }
  void wake() {
    std::lock_guard lock(mu_);
    if (waker_) waker_->wake();
    sleep_cv_.notify_all();
  }
  // The back-off sleep: ends early once `signalled` holds (the signals' callbacks call wake).
  template <class Pred>
  void sleep_for(std::chrono::milliseconds delay, Pred signalled) {
    std::unique_lock lock(mu_);
    sleep_cv_.wait_for(lock, delay, signalled);
  }

 private:
  std::mutex mu_;
  std::condition_variable sleep_cv_;
  std::optional<net::Waker> waker_;
};

}  // namespace brisel::engine
