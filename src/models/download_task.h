// The download task record, its status, the task-table entry and the one way a status changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>
#include "base/expected.h"

#include "base/app_error.h"
#include "base/utf8.h"  // is_valid_utf8 for callers of task_to_json
#include "json/json.h"
#include "support/async.h"
#include "support/time_format.h"

namespace brisel {

struct DownloadState {
  enum class Kind : uint8_t {
    Pending,
    Downloading,
    Paused,
    Verifying,
    Completed,
    Failed,
    Cancelled
  };
  Kind kind = Kind::Pending;
  std::string failure;  // only for Failed

  static DownloadState pending() { return {Kind::Pending, {}}; }
  static DownloadState downloading() { return {Kind::Downloading, {}}; }
  static DownloadState paused() { return {Kind::Paused, {}}; }
  static DownloadState verifying() { return {Kind::Verifying, {}}; }
  static DownloadState completed() { return {Kind::Completed, {}}; }
  static DownloadState failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  static DownloadState cancelled() { return {Kind::Cancelled, {}}; }

  bool is(Kind k) const { return kind == k; }
  bool operator==(const DownloadState& o) const {
    return kind == o.kind && (kind != Kind::Failed || failure == o.failure);
  }
};

// Text form: Pending ... Failed("text") ... Cancelled.
std::string download_state_debug(const DownloadState& s);
Json download_state_json(const DownloadState& s);

enum class TransitionCause : uint8_t {
  UserPause,
  UserResume,
  UserCancel,
  DownloadCompleted,
  ChecksumPassed,
  IdleTimeout,
  DiskFull,
  NetworkRetryExceeded,
};
const char* transition_cause_name(TransitionCause c);

struct DownloadTask {
  std::string id;
  std::string repo_id;
  std::string filename;
  // The final file's path as its bytes: a path object would keep a list of its components,
  // several hundred bytes a task in a list that holds every task of the session.
  std::string save_path;
  uint64_t total_size = 0;
  uint64_t downloaded_size = 0;
  DownloadState status;
  double speed = 0.0;
  uint32_t retry_count = 0;
  uint32_t max_retries = 0;
  UtcTime created_at;
  UtcTime updated_at;
  uint64_t eta_secs = 0;
  std::optional<std::vector<Json>> chunks;
  std::optional<std::filesystem::path> manifest_path;
  uint32_t priority = 0;
  std::optional<std::string> owner_id;
  // The digest the file is checked against, as its first start was given it: a new start of
  // the same file (a retry) sends it again.
  std::optional<std::string> sha256_expected;
};

struct DownloadSession {
  DownloadTask task;
  std::optional<std::string> mirror_url;
  std::optional<std::string> token;
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
  CancelToken cancel_token;
  CancelToken pause_token;
  // Set when the transfer task has been started; finishes when that transfer has ended.
  std::optional<Completion> transfer_handle;
  uint64_t event_seq = 0;
  uint64_t session_epoch = 0;
  // Where this task's side file lives (the save folder, or where import/recovery found it);
  // unset for a task that has none of its own, an empty path being a real place (".").
  std::optional<std::filesystem::path> part_dir;
};

// Applies a legal transition (same-state included): status, updated_at, epoch + 1, INFO entry.
// The caller holds the task table's write lock.
Expected<void, AppError> transition_to(DownloadSession& session, DownloadState next,
                                       TransitionCause cause);

// The task as a JSON object with its 18 keys in ascending order; fails on a path that is not
// valid UTF-8.
Expected<Json, std::string> task_to_json(const DownloadTask& task);

}  // namespace brisel
