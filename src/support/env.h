// Environment overrides shared by the core, the shell and the console.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace brisel::env {

// The maker's service base address including "/api/v1/public": BRISEL_SERVICE_URL or the
// built-in default.
std::string service_base();
// BRISEL_TEST_TIME_SCALE (tests only): multiplies back-off, idle timeout, stall window and the
// services' time limits.
double time_scale();
std::chrono::milliseconds scaled(std::chrono::milliseconds d);
// The transfer engine's timings, each multiplied by its own variable when set (tests only:
// BRISEL_TEST_BACKOFF_SCALE, BRISEL_TEST_IDLE_SCALE, BRISEL_TEST_STALL_SCALE), else by
// BRISEL_TEST_TIME_SCALE. A test shortens only the timing it is about: on a loaded machine a
// short idle timeout or stall window also fires where the test expects none.
enum class Timing { Backoff, Idle, Stall };
std::chrono::milliseconds scaled(std::chrono::milliseconds d, Timing which);

// The user's configuration folder: $XDG_CONFIG_HOME, else $HOME/.config, else ".".
std::filesystem::path config_base();
// The user's data folder: $XDG_DATA_HOME, else $HOME/.local/share, else ".".
std::filesystem::path data_base();
// The application folder holding the settings file: <config_base>/com.kelvorn.brisel.
std::filesystem::path app_config_dir();

std::optional<std::string> get(const char* name);

}  // namespace brisel::env
