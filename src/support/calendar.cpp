#include "support/calendar.h"

#include <fmt/format.h>

namespace brisel {

namespace {

// Floor division that also holds for negative numbers.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

struct CivilDate {
  int64_t y, m, d;
};

// Civil date from days since 1970-01-01 (proleptic Gregorian).
CivilDate civil_from_days(int64_t days) {
  int64_t z = days + 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {m <= 2 ? y + 1 : y, m, d};
}

}  // namespace

void append_timestamp(std::string& out, int64_t seconds) {
  int64_t sod = seconds % 86400;
  auto [y, m, d] = civil_from_days(seconds / 86400);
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
  int64_t days = floor_div(seconds, 86400);
  // Not seconds - days * 86400: that product leaves int64_t for the earliest seconds.
  int64_t sod = seconds % 86400;
  if (sod < 0) sod += 86400;
  auto [y, m, d] = civil_from_days(days);
  if (y < -262143 || y > 262142) return "Unknown";
  std::string year = (y >= 0 && y <= 9999) ? fmt::format("{:04}", y) : fmt::format("{:+05}", y);
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02}", year, m, d, sod / 3600, (sod / 60) % 60,
                     sod % 60);
}

}  // namespace brisel
