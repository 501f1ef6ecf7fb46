// The inputs of a task's transfer, made one way for a batch's worker and for a resume.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/engine.h"

namespace brisel::engine {

// The task a transfer runs for, as its starter holds it: the texts are copied into the inputs.
struct TransferTask {
  std::string_view id;
  std::string_view repo_id;
  std::string_view filename;       // the file's path inside the repository
  std::filesystem::path part_dir;  // holds the partial file "<id>.part" and the side file
  std::string_view final_path;
  std::optional<std::string_view> sha256_expected;
  std::optional<std::string_view> mirror_url;
  std::optional<std::string_view> token;
  uint64_t expected_size = 0;
  uint32_t retry_limit = 3;
};

// The transfer of `task`, which answers to `cancel` and `pause` and runs in `slot`. The flags
// of one kind of start (first_run) and `done` are the caller's to set.
RunInputs transfer_inputs(const TransferTask& task, const AppHandle& app, const EngineRuntime& rt,
                          CancelToken cancel, CancelToken pause, Permit slot);

}  // namespace brisel::engine
