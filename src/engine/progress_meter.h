// The speed a transfer's progress events report, and the stall rule's window.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/engine.h"

namespace brisel::engine {

// Counts the bytes received since the last progress event (for its speed), and those of the
// stall window (a window with too few of them ends the stream, to be asked for again).
class ProgressMeter {
 public:
  struct Progress {
    uint64_t speed = 0;  // bytes a second since the last event
    std::optional<uint64_t> eta;
  };
  // The count starts with `offset` bytes received.
  void start(uint64_t offset, TransferClock::time_point now);
  // The file comes again from its first byte: the speed counts from there.
  void measure_from_zero() { mark_offset_ = 0; }
  // `n` bytes came, bringing the file to `offset` of `expected_size`: a progress event's
  // figures, when one is due.
  std::optional<Progress> on_bytes(uint64_t n, uint64_t offset, uint64_t expected_size,
                                   TransferClock::time_point now);
  // Whether the stall window that `now` closes brought too few bytes, with a retry left to ask
  // again; otherwise a window that has closed starts anew.
  bool stalled(TransferClock::time_point now, bool retry_left);

 private:
  TransferClock::time_point mark_time_;
  uint64_t mark_offset_ = 0;
  TransferClock::time_point window_start_;
  uint64_t window_bytes_ = 0;
};

}  // namespace brisel::engine
