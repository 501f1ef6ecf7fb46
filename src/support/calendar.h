// Seconds since 1970-01-01 UTC as the local library shows them, in the proleptic Gregorian
// calendar.
#pragma once

#include <cstdint>
#include <string>

namespace brisel {

// The last second whose text has four year digits: up to it, texts sort as the seconds do.
inline constexpr int64_t kLastFourDigitYear = 253402300799;  // 9999-12-31 23:59:59

// "%Y-%m-%d %H:%M:%S" in UTC, or "Unknown" outside the years -262143 to 262142.
std::string format_timestamp(int64_t seconds);
// format_timestamp for seconds in 0..kLastFourDigitYear, appended without allocating.
void append_timestamp(std::string& out, int64_t seconds);

}  // namespace brisel
