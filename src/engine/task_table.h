// The engine's steps on the task table: a task's state, its retry count, its epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/app_error.h"
#include "base/expected.h"
#include "engine/engine_runtime.h"
#include "models/download_task.h"

namespace brisel::engine {

// `epoch`, when given, receives the task's epoch after the transition (read under the same hold).
Expected<void, AppError> set_task_state(const EngineRuntime& rt, const std::string& task_id,
                                        DownloadState next, TransitionCause cause,
                                        uint64_t* epoch = nullptr);
void set_retry_count(const EngineRuntime& rt, const std::string& task_id, uint32_t count);
// The size the server announced for the task's file; false when the task is gone.
bool set_total_size(const EngineRuntime& rt, const std::string& task_id, uint64_t size);
std::optional<uint64_t> read_session_epoch(const EngineRuntime& rt, const std::string& task_id);

}  // namespace brisel::engine
