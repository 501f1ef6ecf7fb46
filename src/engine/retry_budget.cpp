/*
 * Counts the retries a transfer takes and turns a spent budget into its error. take raises the
 * count before asking for the back-off, so the first retry waits backoff(1); used_up reports that
 * count in its message.
 */
#include "engine/retry_budget.h"

#include <fmt/format.h>

#include "engine/engine.h"

namespace brisel::engine {

std::chrono::milliseconds RetryBudget::take() {
  ++retries_;
  return EngineTiming::backoff(retries_);
}

std::optional<AppError> RetryBudget::used_up(RetryKind kind, const std::string& client_text) const {
  switch (kind) {
    case RetryKind::Network:
      return AppError::network(
          fmt::format("Download request failed after {} retries: {}", retries_, client_text));
    case RetryKind::RateLimited:
      return AppError::rate_limited(fmt::format("Rate limited after {} retries", retries_));
    case RetryKind::Stream:
      return AppError::network(
          fmt::format("Stream error after {} retries: {}", retries_, client_text));
    case RetryKind::Idle:
      return AppError::network(fmt::format("Idle timeout after {} retries", retries_));
    case RetryKind::BadPartial:
      return AppError::download_failed(
          fmt::format("Invalid partial answer after {} retries: {}", retries_, client_text));
    // A stall gives no error: the caller retries it only while any_left holds.
    case RetryKind::Stall:
      break;
  }
  return std::nullopt;
}

}  // namespace brisel::engine
