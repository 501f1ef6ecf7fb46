/*
 * Each function takes the runtime's task table under its write or read hold, looks the task up by
 * id and acts on its entry only when found; a missing task gives an error, a no-op, false or
 * nullopt.
 */
#include "engine/task_table.h"

#include <fmt/format.h>

namespace brisel::engine {

Expected<void, AppError> set_task_state(const EngineRuntime& rt, const std::string& task_id,
                                        DownloadState next, TransitionCause cause,
                                        uint64_t* epoch) {
  auto table = rt.task_table->write();
  auto it = table->find(task_id);
  if (it == table->end())
    return unexpected(
        AppError::task_not_found(fmt::format("Task '{}' not found for transition", task_id)));
  auto r = transition_to(it->second, std::move(next), cause);
  // The queue hears of every attempt, refused or accepted, with the entry as it stands after it;
  // with no queue set, nobody is told.
  if (rt.queue) rt.queue->state_set(task_id, it->second, r.has_value());
  if (epoch) *epoch = it->second.session_epoch;
  return r;
}

void set_retry_count(const EngineRuntime& rt, const std::string& task_id, uint32_t count) {
  auto table = rt.task_table->write();
  auto it = table->find(task_id);
  if (it == table->end()) return;
  it->second.task.retry_count = count;
  it->second.task.updated_at = utc_now();
}

bool set_total_size(const EngineRuntime& rt, const std::string& task_id, uint64_t size) {
  auto table = rt.task_table->write();
  auto it = table->find(task_id);
  if (it == table->end()) return false;
  it->second.task.total_size = size;
  it->second.task.updated_at = utc_now();
  return true;
}

std::optional<uint64_t> read_session_epoch(const EngineRuntime& rt, const std::string& task_id) {
  auto table = rt.task_table->read();
  auto it = table->find(task_id);
  if (it == table->end()) return std::nullopt;
  return it->second.session_epoch;
}

}  // namespace brisel::engine
