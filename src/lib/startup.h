// Start-up steps shared by the desktop program and the console.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "queue/runtime.h"
#include "support/host.h"

namespace brisel::startup {

inline constexpr const char* kTarget = "kelvorn_brisel_lib";
inline constexpr const char* kProductName = "Kelvorn Brisel";
inline constexpr const char* kIdentifier = "com.kelvorn.brisel";

// The allocator's bounds that keep a process's memory to what it holds: large blocks (answers
// of many megabytes) are given back to the system once freed. Early in a start.
void init_memory();

// Log folder and file (emptied unless another process writes it) under the user's configuration
// folder, filter from BRISEL_LOG. Returns false when the process runs without a log.
bool init_logging();

// The shared client of start-up (user agent, 10 s connect timeout, proxies from the
// environment). On failure an ERROR entry is written and the error text returned.
Expected<net::HttpClient, std::string> build_startup_client();

// The stored download folder, else <app config dir>/downloads.
std::filesystem::path recovery_folder();

// What the setup hook does apart from window and tray: starts the recovery of the stored
// download folder and applies the stored proxy settings. `on_done` runs (on some thread) once
// both have finished.
void run_setup_hook(const queue::DownloadRuntime& runtime, const AppHandle& app,
                    std::function<void()> on_done = {});

}  // namespace brisel::startup
