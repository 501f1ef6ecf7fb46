/*
 * Turns the bytes a transfer receives into progress figures and stall decisions. start must come
 * first: it sets the speed mark and opens the stall window. on_bytes adds to the window and, once
 * an event is due, reports the speed since the mark and moves the mark there; stalled judges the
 * window apart from it.
 */
#include "engine/progress_meter.h"

#include <limits>

namespace brisel::engine {

using Clock = TransferClock;

void ProgressMeter::start(uint64_t offset, Clock::time_point now) {
  mark_time_ = window_start_ = now;
  mark_offset_ = offset;
}

std::optional<ProgressMeter::Progress> ProgressMeter::on_bytes(uint64_t n, uint64_t offset,
                                                               uint64_t expected_size,
                                                               Clock::time_point now) {
  window_bytes_ += n;
  auto elapsed = now > mark_time_ ? now - mark_time_ : Clock::duration::zero();
  uint64_t delta = offset >= mark_offset_ ? offset - mark_offset_ : 0;
  if (elapsed < EngineTiming::progress_interval && delta < EngineTiming::progress_step)
    return std::nullopt;
  Progress p;
  double secs = std::chrono::duration<double>(elapsed).count();
  if (secs > 0) {
    double s = static_cast<double>(delta) / secs;
    p.speed = s >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max()
                                          : static_cast<uint64_t>(s);
  }
  // Whole seconds left, by integer division: 1000 bytes left at 300 a second gives 3; there is no
  // ETA while the speed is 0.
  if (p.speed > 0) p.eta = (expected_size > offset ? expected_size - offset : 0) / p.speed;
  mark_time_ = now;
  mark_offset_ = offset;
  return p;
}

bool ProgressMeter::stalled(Clock::time_point now, bool retry_left) {
  if (now - window_start_ < EngineTiming::stall_window()) return false;
  if (window_bytes_ < EngineTiming::stall_threshold && retry_left) return true;
  window_start_ = now;
  window_bytes_ = 0;
  return false;
}

}  // namespace brisel::engine
