/*
 * Reads settings from environment variables, where an unset or empty variable counts as absent.
 * The test time scales are read once, on first use, into function-local statics, so later changes
 * to the environment are not seen. The folder functions fall back from the XDG variables to HOME
 * and finally to the current folder.
 */
#include "support/env.h"

#include <cstdlib>

#ifndef BRISEL_SERVICE_URL_DEFAULT
#define BRISEL_SERVICE_URL_DEFAULT "https://api.kelvorn.example/api/v1/public"
#endif

namespace brisel::env {

std::optional<std::string> get(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::string service_base() {
  std::string base = get("BRISEL_SERVICE_URL").value_or(BRISEL_SERVICE_URL_DEFAULT);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

namespace {

std::optional<double> read_scale(const char* name) {
  auto v = get(name);
  if (!v) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(v->c_str(), &end);
  // Only a value parsed to the end and in (0, 1000] is taken: "0.5x", "0" or "-1" give nothing,
  // and the caller uses its default.
  if (end && *end == 0 && d > 0 && d <= 1000) return d;
  return std::nullopt;
}

std::chrono::milliseconds times(std::chrono::milliseconds d, double scale) {
  // Truncates toward zero: 250 ms at scale 0.01 is 2.5, giving 2 ms.
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(d.count()) * scale));
}

}  // namespace

double time_scale() {
  static const double scale = read_scale("BRISEL_TEST_TIME_SCALE").value_or(1.0);
  return scale;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds d) {
  return times(d, time_scale());
}

std::chrono::milliseconds scaled(std::chrono::milliseconds d, Timing which) {
  // Each falls back to time_scale(), so setting only BRISEL_TEST_TIME_SCALE scales all three.
  static const double backoff = read_scale("BRISEL_TEST_BACKOFF_SCALE").value_or(time_scale());
  static const double idle = read_scale("BRISEL_TEST_IDLE_SCALE").value_or(time_scale());
  static const double stall = read_scale("BRISEL_TEST_STALL_SCALE").value_or(time_scale());
  switch (which) {
    case Timing::Backoff:
      return times(d, backoff);
    case Timing::Idle:
      return times(d, idle);
    case Timing::Stall:
      return times(d, stall);
  }
  // Reached only for a value outside the three enumerators.
  return times(d, time_scale());
}

std::filesystem::path config_base() {
  if (auto x = get("XDG_CONFIG_HOME")) return *x;
  if (auto h = get("HOME")) return std::filesystem::path(*h) / ".config";
  return ".";
}

std::filesystem::path data_base() {
  if (auto x = get("XDG_DATA_HOME")) return *x;
  if (auto h = get("HOME")) return std::filesystem::path(*h) / ".local" / "share";
  return ".";
}

std::filesystem::path app_config_dir() {
  return config_base() / "com.kelvorn.brisel";
}

}  // namespace brisel::env
