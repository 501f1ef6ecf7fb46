// UTC time texts used by the log, the task records and the file listings.
#pragma once

#include <chrono>
#include <string>

namespace brisel {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

inline UtcTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// "YYYY-MM-DDTHH:MM:SS.ffffffZ" (always six fraction digits).
std::string format_rfc3339_micros(std::chrono::system_clock::time_point t);

// RFC 3339 in UTC; the fraction only when non-zero: 3 digits for whole milliseconds, 6 for
// whole microseconds, else 9.
std::string format_rfc3339(UtcTime t);

}  // namespace brisel
