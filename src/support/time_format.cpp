/*
 * Turns a nanosecond UTC time point into RFC 3339 text: std::chrono splits it into calendar fields
 * and a fraction, and fmt formats them.
 */
#include "support/time_format.h"

#include <fmt/format.h>

namespace brisel {
namespace {

struct Parts {
  int year;
  unsigned month, day, hour, minute, second;
  long long nanos;
};

Parts split(UtcTime t) {
  using namespace std::chrono;
  // floor, not truncation, so times before 1970 still give a non-negative time of day:
  // 1969-12-31T23:59:59.5Z splits into that date, 23:59:59 and 500000000 ns.
  auto day_point = floor<days>(t);
  year_month_day ymd{day_point};
  auto in_day = t - day_point;
  auto secs = duration_cast<seconds>(in_day);
  auto nanos = (in_day - secs).count();
  auto h = secs.count() / 3600, m = (secs.count() / 60) % 60, s = secs.count() % 60;
  return {int(ymd.year()),
          unsigned(ymd.month()),
          unsigned(ymd.day()),
          unsigned(h),
          unsigned(m),
          unsigned(s),
          nanos};
}

std::string date_time(const Parts& p, char sep) {
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", p.year, p.month, p.day, sep, p.hour,
                     p.minute, p.second);
}

}  // namespace

std::string format_rfc3339_micros(std::chrono::system_clock::time_point t) {
  auto p = split(std::chrono::time_point_cast<std::chrono::nanoseconds>(t));
  // Microseconds are truncated, not rounded.
  return fmt::format("{}.{:06}Z", date_time(p, 'T'), p.nanos / 1000);
}

std::string format_rfc3339(UtcTime t) {
  auto p = split(t);
  std::string out = date_time(p, 'T');
  // Example: 123000000 ns gives ".123", 123456000 gives ".123456", 123456789 gives all nine
  // digits, and zero gives no fraction.
  if (p.nanos == 0) {
  } else if (p.nanos % 1000000 == 0) {
    out += fmt::format(".{:03}", p.nanos / 1000000);
  } else if (p.nanos % 1000 == 0) {
    out += fmt::format(".{:06}", p.nanos / 1000);
  } else {
    out += fmt::format(".{:09}", p.nanos);
  }
  out += 'Z';
  return out;
}

}  // namespace brisel
