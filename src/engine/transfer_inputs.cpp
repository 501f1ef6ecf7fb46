/*
 * Copies a TransferTask's borrowed texts into an owned RunInputs, moves in the cancel and pause
 * tokens and the slot, and derives the partial file's path from the part folder and task id.
 */
#include "engine/transfer_inputs.h"

#include <string>

#include "models/part_meta.h"

namespace brisel::engine {

namespace {

// An absent view stays absent; a present one is copied into an owned string.
std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

RunInputs transfer_inputs(const TransferTask& task, const AppHandle& app, const EngineRuntime& rt,
                          CancelToken cancel, CancelToken pause, Permit slot) {
  RunInputs in;
  in.app = app;
  in.task_id = task.id;
  in.repo_id = task.repo_id;
  in.filename = task.filename;
  in.part_dir = task.part_dir;
  in.final_path = task.final_path;
  in.part_path = part_path_for(task.part_dir, task.id);
  in.sha256_expected = owned(task.sha256_expected);
  in.mirror_url = owned(task.mirror_url);
  in.token = owned(task.token);
  in.runtime = rt;
  in.cancel = std::move(cancel);
  in.pause = std::move(pause);
  in.slot = std::move(slot);
  in.expected_size = task.expected_size;
  in.retry_limit = task.retry_limit;
  return in;
}

}  // namespace brisel::engine
