// One running instance per user session: an abstract-namespace local socket. The first
// process binds the name and later answers "show" requests; a second start finds the name
// taken, asks the first to show its window and ends. The kernel frees the name when the
// owner dies, so a crashed instance never blocks the next start.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace brisel::shell {

inline constexpr const char* kDefaultInstanceName = "KelvornBrisel_SingleInstance";
inline constexpr const char* kShowRequest = "show\n";
inline constexpr const char* kShownAnswer = "shown\n";
inline constexpr const char* kNoWindowAnswer = "no-window\n";

// BRISEL_INSTANCE_NAME when set (parallel tests, a developer's own copy), else the default.
std::string instance_name();

enum class GuardState {
  Owner,           // this process is the instance; `listen_fd` is its listening socket
  AlreadyRunning,  // another process holds the name
  NoGuard,         // the socket could not be made: run as the only instance, unguarded
};

struct GuardResult {
  GuardState state = GuardState::NoGuard;
  int listen_fd = -1;
  std::string error;
};

GuardResult acquire_instance(const std::string& name);

// Asks the running instance to show, restore and raise its window. Returns its answer (empty
// when it gave none within `timeout`, e.g. while it is still starting).
std::string request_show(const std::string& name, std::chrono::milliseconds timeout);

// Accepts every connection already waiting on `listen_fd` without blocking and returns them.
std::vector<int> accept_pending(int listen_fd);

}  // namespace brisel::shell
