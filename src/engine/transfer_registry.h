// The transfers that are in their transfer phase, so that an orderly quit can have each of them
// save its progress before the process ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "support/async.h"

namespace brisel::engine {

struct EngineRuntime;

struct TransferRegistry {
  CancelToken quitting;  // fired once, by the quit
  std::mutex mu;
  std::condition_variable cv;
  size_t active = 0;
};

// Counts a run among the transfers an orderly quit waits for, until it leaves.
class ActiveTransfer {
 public:
  explicit ActiveTransfer(TransferRegistry& reg);
  ~ActiveTransfer() { leave(); }
  ActiveTransfer(const ActiveTransfer&) = delete;
  ActiveTransfer& operator=(const ActiveTransfer&) = delete;
  // False for a run that started after the quit had begun: it leaves everything as it is.
  bool counted() const { return counted_; }
  void leave();

 private:
  TransferRegistry& reg_;
  bool counted_ = false;
};

// An orderly quit: every transfer still running writes what it has received to disk and
// records it in its side file, then stops without changing its task's state; transfers that
// would start later do nothing. Waits for them at most `limit`; false when some did not make
// it in time. The process is expected to end afterwards.
bool save_progress_for_quit(const EngineRuntime& rt,
                            std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace brisel::engine
