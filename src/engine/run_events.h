// The events of one run of a task, numbered and stamped for the page.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/engine_runtime.h"
#include "models/download_event.h"
#include "support/host.h"

namespace brisel::engine {

// Numbers a run's events 0, 1, 2, ... and stamps each with the epoch read at push time.
class RunEvents {
 public:
  RunEvents(AppHandle app, EngineRuntime rt, std::string task_id)
      : app_(app), rt_(std::move(rt)), id_(std::move(task_id)) {}
  void push(DownloadEvent e);
  // For an event that follows the run's own move to a state no command leaves (Verifying,
  // Completed): the epoch that move left is still the task's, without reading the table again.
  void push(DownloadEvent e, uint64_t epoch);
  const std::string& task_id() const { return id_; }

 private:
  AppHandle app_;
  EngineRuntime rt_;
  std::string id_;
  uint64_t seq_ = 0;
};

}  // namespace brisel::engine
