// The signals that stop a running transfer: its task's pause and cancel, and the process's
// quit.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "support/async.h"

namespace brisel::engine {

enum class StopSignal { None, Cancel, Pause, Quit };

class StopSignals {
 public:
  StopSignals(CancelToken cancel, CancelToken pause, CancelToken quitting)
      : cancel_(std::move(cancel)), pause_(std::move(pause)), quitting_(std::move(quitting)) {}

  // The one to act on of those set: a cancel before a pause, a pause before a quit.
  StopSignal raised() const {
    if (cancel_.is_cancelled()) return StopSignal::Cancel;
    if (pause_.is_cancelled()) return StopSignal::Pause;
    if (quitting_.is_cancelled()) return StopSignal::Quit;
    return StopSignal::None;
  }
  bool any() const { return raised() != StopSignal::None; }
  // A signal of the task itself (a quit is the process's).
  bool cancel_or_pause() const { return cancel_.is_cancelled() || pause_.is_cancelled(); }
  bool paused() const { return pause_.is_cancelled(); }

  // `wake` runs on each signal, on the thread that sets it, until unwatch.
  struct Subscriptions {
    uint64_t cancel, pause, quitting;
  };
  Subscriptions watch(const std::function<void()>& wake) const {
    return {cancel_.subscribe(wake), pause_.subscribe(wake), quitting_.subscribe(wake)};
  }
  void unwatch(const Subscriptions& s) const {
    cancel_.unsubscribe(s.cancel);
    pause_.unsubscribe(s.pause);
    quitting_.unsubscribe(s.quitting);
  }

 private:
  CancelToken cancel_;
  CancelToken pause_;
  CancelToken quitting_;
};

}  // namespace brisel::engine
