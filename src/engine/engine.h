// The transfer engine: moves one file of a hub repository onto the disk for one task, with
// resume, retries, pause and cancel, progress events, then verification and completion.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/app_error.h"
#include "engine/engine_runtime.h"
#include "models/download_task.h"
#include "models/part_meta.h"
#include "models/side_file_lock.h"
#include "support/async.h"
#include "support/host.h"

namespace brisel::engine {

inline constexpr const char* kEngineTarget = "kelvorn_brisel_lib::downloader::engine";

struct RunInputs {
  AppHandle app;
  std::string task_id;
  std::string repo_id;
  std::string filename;  // the file's path inside the repository
  std::filesystem::path part_dir;
  std::filesystem::path final_path;
  std::filesystem::path part_path;
  std::optional<std::string> sha256_expected;
  std::optional<std::string> mirror_url;
  std::optional<std::string> token;
  EngineRuntime runtime;
  CancelToken cancel;
  CancelToken pause;
  Permit slot;
  uint64_t expected_size = 0;
  uint32_t retry_limit = 3;
  // The run of a batch's worker, whose side file this process wrote with nothing received:
  // when the task has changed state only by this run's start, the resume offset is 0 without
  // reading the side file back.
  bool first_run = false;
  // The task's side file, when the command that started the run took it already (a resume:
  // its answer then says whether this process runs the download); the run takes it otherwise.
  std::optional<SideFileLock> side_file_lock;
  // Finished once the run has ended, its verification and completion included.
  std::optional<Completion> done;
  // Tests only: runs when the transfer phase has ended, before its end is acted on.
  std::function<void()> after_transfer_phase;
  // Tests only: starts the thread that a completion handed on runs on (the executor's blocking
  // pool otherwise).
  std::function<void(std::function<void()>)> start_completion_thread;
};

// Runs on the calling thread (a thread of the blocking pool) until the file is in place, or
// the run has failed, paused or been cancelled. Every outcome goes to the task table, the side
// files and the events.
//
// When its slot passes to the next file on this thread (a run inside the slots' queue), the
// verification and completion of a file without a digest run in that next file's run, right
// after its request has gone out: the server answers it meanwhile, and the next file starts
// as soon as the slot is free, as with a slot that goes to another thread. `done` tells when
// the run has wholly ended.
void run_download(RunInputs in);

// The side file of the run's task, for `total_size` bytes with `downloaded` of them held.
PartMeta side_record(const RunInputs& in, uint64_t total_size, uint64_t downloaded);

// The refusal of a task whose final path another task holds (here, or in another process).
AppError target_held(const std::string& path);

// The clock of a run's timing.
using TransferClock = std::chrono::steady_clock;

// Timing of a run; the test-only time scale shortens the first three.
struct EngineTiming {
  static std::chrono::milliseconds idle_timeout();
  static std::chrono::milliseconds stall_window();
  // 2^min(retry, 4) seconds, at most 15 s; retry counted from 1.
  static std::chrono::milliseconds backoff(uint32_t retry);
  static constexpr std::chrono::milliseconds progress_interval{200};
  static constexpr uint64_t progress_step = 1 << 20;
  static constexpr uint64_t stall_threshold = 65536;
  static constexpr size_t write_threshold = 65536;
  // How often a running transfer records its progress in its side file.
  static constexpr std::chrono::milliseconds checkpoint_interval{2000};
  // The largest size a length announced by the server may correct the expected size to.
  static uint64_t max_corrected_size(uint64_t expected);
};

}  // namespace brisel::engine
