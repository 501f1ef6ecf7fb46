/*
 * Writes one wall-clock start-up stamp to stderr when BRISEL_START_TRACE is set.
 */
#include "shell/start_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace brisel::shell {

void start_trace(const char* step) {
  // The environment is read once, on the first call; later changes have no effect.
  static const bool on = std::getenv("BRISEL_START_TRACE") != nullptr;
  if (!on) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const double ms = std::chrono::duration<double, std::milli>(now).count();
  std::fprintf(stderr, "brisel-start %.3f %s\n", ms, step);
}

}  // namespace brisel::shell
