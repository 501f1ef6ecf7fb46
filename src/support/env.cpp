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

std::string hub_base() {
  std::string base = get("HF_ENDPOINT").value_or("https://huggingface.co");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string service_base() {
  std::string base = get("BRISEL_SERVICE_URL").value_or(BRISEL_SERVICE_URL_DEFAULT);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

double time_scale() {
  static const double scale = [] {
    auto v = get("BRISEL_TEST_TIME_SCALE");
    if (!v) return 1.0;
    char* end = nullptr;
    double d = std::strtod(v->c_str(), &end);
    return (end && *end == 0 && d > 0 && d <= 1000) ? d : 1.0;
  }();
  return scale;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds d) {
  return std::chrono::milliseconds(
      static_cast<long long>(static_cast<double>(d.count()) * time_scale()));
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
