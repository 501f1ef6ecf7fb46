#pragma once

// Start-up time stamps for the window-start bench: with BRISEL_START_TRACE set, each step writes
// "brisel-start <wall-clock ms> <step>" to stderr, on the clock the bench spawns on.
namespace brisel::shell {

void start_trace(const char* step);

}  // namespace brisel::shell
