// The retries a transfer may make, and the failure once they are used up.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/app_error.h"

namespace brisel::engine {

// What a retry is for; each kind has its own failure once none is left.
enum class RetryKind { Network, RateLimited, Stream, Idle, Stall, BadPartial };

class RetryBudget {
 public:
  explicit RetryBudget(uint32_t limit) : limit_(limit) {}
  bool any_left() const { return retries_ < limit_; }
  uint32_t count() const { return retries_; }
  // Takes one of the retries left: the back-off before it.
  std::chrono::milliseconds take();
  // The run's failure once no retry is left for a `kind`, with the client's text of the last
  // attempt where it has one. None for a stall, which is retried only while one is left.
  std::optional<AppError> used_up(RetryKind kind, const std::string& client_text) const;

 private:
  uint32_t limit_;
  uint32_t retries_ = 0;
};

}  // namespace brisel::engine
