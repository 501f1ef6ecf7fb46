#include "support/calendar.h"

#include <chrono>

#include <fmt/format.h>

namespace brisel {

namespace {

constexpr int64_t kDaySeconds = 86400;

struct CivilDate {
  int64_t y;
  unsigned m, d;
};

// The date of a day counted from 1970-01-01. <chrono>'s year holds only +-32767 years, so the
// day is first moved into the 400-year cycle that starts at 1970, the period after which the
// calendar repeats, and the cycles are added back to the year.
CivilDate civil_from_days(int64_t days) {
  constexpr int64_t kCycleDays = 146097;
  int64_t cycles = days / kCycleDays;
  int64_t rest = days % kCycleDays;
  if (rest < 0) {
    rest += kCycleDays;
    --cycles;
  }
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{rest}}};
  return {int64_t{static_cast<int>(date.year())} + 400 * cycles,
          static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day())};
}

}  // namespace

void append_timestamp(std::string& out, int64_t seconds) {
  const int64_t sod = seconds % kDaySeconds;
  const auto [y, m, d] = civil_from_days(seconds / kDaySeconds);
  const char b[19] = {char('0' + y / 1000),
                      char('0' + y / 100 % 10),
                      char('0' + y / 10 % 10),
                      char('0' + y % 10),
                      '-',
                      char('0' + m / 10),
                      char('0' + m % 10),
                      '-',
                      char('0' + d / 10),
                      char('0' + d % 10),
                      ' ',
                      char('0' + sod / 36000),
                      char('0' + sod / 3600 % 10),
                      ':',
                      char('0' + sod / 600 % 6),
                      char('0' + sod / 60 % 10),
                      ':',
                      char('0' + sod % 60 / 10),
                      char('0' + sod % 10)};
  out.append(b, sizeof b);
}

std::string format_timestamp(int64_t seconds) {
  // Not seconds - days * 86400 for the time of day: that product leaves int64_t for the
  // earliest seconds.
  int64_t days = seconds / kDaySeconds;
  int64_t sod = seconds % kDaySeconds;
  if (sod < 0) {
    sod += kDaySeconds;
    --days;
  }
  const auto [y, m, d] = civil_from_days(days);
  if (y < -262143 || y > 262142) return "Unknown";
  std::string year = (y >= 0 && y <= 9999) ? fmt::format("{:04}", y) : fmt::format("{:+05}", y);
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02}", year, m, d, sod / 3600, (sod / 60) % 60,
                     sod % 60);
}

}  // namespace brisel
