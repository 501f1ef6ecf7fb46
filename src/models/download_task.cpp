/*
 * Names download states and transition causes, enforces which state changes a session may make,
 * and writes a task as JSON. transition_to checks each change against allowed(), then sets the
 * status, stamps updated_at, bumps the session epoch and logs the change. task_to_json refuses a
 * task whose save or manifest path is not valid UTF-8.
 */
#include "models/download_task.h"

#include <cmath>

#include "support/log.h"

namespace brisel {

std::string download_state_debug(const DownloadState& s) {
  using K = DownloadState::Kind;
  switch (s.kind) {
    case K::Pending:
      return "Pending";
    case K::Downloading:
      return "Downloading";
    case K::Paused:
      return "Paused";
    case K::Verifying:
      return "Verifying";
    case K::Completed:
      return "Completed";
    case K::Failed:
      // Only Failed carries data: its failure text is quoted into the name.
      return "Failed(" + debug_quote(s.failure) + ")";
    case K::Cancelled:
      return "Cancelled";
  }
  // Reached only for a kind value outside the enumerators.
  return "Unknown";
}

Json download_state_json(const DownloadState& s) {
  // Failed becomes the object {"Failed": failure}; every other state is written as its bare name.
  if (s.is(DownloadState::Kind::Failed)) return Json{{"Failed", s.failure}};
  return download_state_debug(s);
}

const char* transition_cause_name(TransitionCause c) {
  switch (c) {
    case TransitionCause::UserPause:
      return "UserPause";
    case TransitionCause::UserResume:
      return "UserResume";
    case TransitionCause::UserCancel:
      return "UserCancel";
    case TransitionCause::DownloadCompleted:
      return "DownloadCompleted";
    case TransitionCause::ChecksumPassed:
      return "ChecksumPassed";
    case TransitionCause::IdleTimeout:
      return "IdleTimeout";
    case TransitionCause::DiskFull:
      return "DiskFull";
    case TransitionCause::NetworkRetryExceeded:
      return "NetworkRetryExceeded";
  }
  return "Unknown";
}

// Completed and Cancelled are final; a paused or failed task runs again only by going back to
// Pending first.
static bool allowed(const DownloadState& from, const DownloadState& to) {
  using K = DownloadState::Kind;
  switch (from.kind) {
    case K::Pending:
      return to.is(K::Downloading) || to.is(K::Cancelled);
    case K::Downloading:
      return to.is(K::Paused) || to.is(K::Verifying) || to.is(K::Failed) || to.is(K::Cancelled);
    case K::Paused:
      return to.is(K::Pending) || to.is(K::Cancelled);
    case K::Verifying:
      return to.is(K::Completed) || to.is(K::Failed);
    case K::Failed:
      return to.is(K::Pending);
    case K::Completed:
    case K::Cancelled:
      return false;
  }
  return false;
}

Expected<void, AppError> transition_to(DownloadSession& session, DownloadState next,
                                       TransitionCause cause) {
  using K = DownloadState::Kind;
  DownloadState old = session.task.status;
  // Setting the same state again skips every check, so it still stamps the time, bumps the epoch
  // and logs, even for Completed or Cancelled.
  if (!(next == old)) {
    // Final states are checked before allowed() so that the error names the reason; allowed()
    // would refuse them too.
    if (old.is(K::Completed))
      return unexpected(
          AppError::download_failed("Completed state cannot transition to any other state"));
    if (old.is(K::Cancelled))
      return unexpected(
          AppError::download_failed("Cancelled state cannot transition to any other state"));
    if (!allowed(old, next))
      return unexpected(AppError::download_failed("Invalid state transition from " +
                                                  download_state_debug(old) + " to " +
                                                  download_state_debug(next)));
  }
  // Reached only after every check has passed; a refused transition leaves the session untouched.
  session.task.status = std::move(next);
  session.task.updated_at = utc_now();
  // Rises on each accepted call, same-state calls included: an epoch of 4 becomes 5.
  session.session_epoch += 1;
  if (session.task.status.is(K::Completed) || session.task.status.is(K::Cancelled) ||
      session.task.status.is(K::Failed)) {
    // The task will never run again (nothing resumes these states): what only a running or
    // resumable task needs is let go, so that a list of thousands of finished tasks stays small.
    session.cancel_token.release();
    session.pause_token.release();
    session.transfer_handle.reset();
    session.part_dir.reset();
    session.mirror_url.reset();
    session.token.reset();
  }
  LOG_INFO("kelvorn_brisel_lib::models::download_task", "DownloadSession state transition",
           {"task_id", session.task.id}, {"old_status", download_state_debug(old)},
           {"new_status", download_state_debug(session.task.status)},
           {"cause", transition_cause_name(cause)},
           {"session_epoch", std::to_string(session.session_epoch)});
  return {};
}

Expected<Json, std::string> task_to_json(const DownloadTask& t) {
  // Both path checks return this one text, so the caller cannot tell which path was at fault.
  const std::string bad_path = "path contains invalid UTF-8 characters";
  const std::string& save_path = t.save_path;
  if (!is_valid_utf8(save_path)) return unexpected(bad_path);
  Json manifest = nullptr;
  if (t.manifest_path) {
    std::string m = t.manifest_path->string();
    if (!is_valid_utf8(m)) return unexpected(bad_path);
    manifest = m;
  }
  Json chunks = nullptr;
  // Absent chunks are written as null; present ones, even an empty list, become an array.
  if (t.chunks) {
    chunks = Json::array();
    for (auto& c : *t.chunks) chunks.push_back(c);
  }
  // A NaN or infinite speed is written as null, since JSON has no such numbers.
  Json speed = std::isfinite(t.speed) ? Json(t.speed) : Json(nullptr);
  // Keys in ascending byte order, as the task list's object model writes them.
  Json o = Json::object();
  o["chunks"] = chunks;
  o["created_at"] = format_rfc3339(t.created_at);
  o["downloaded_size"] = t.downloaded_size;
  o["eta_secs"] = t.eta_secs;
  o["filename"] = t.filename;
  o["id"] = t.id;
  o["manifest_path"] = manifest;
  o["max_retries"] = t.max_retries;
  // An absent owner or checksum is written as null, so each task has the same keys.
  o["owner_id"] = t.owner_id ? Json(*t.owner_id) : Json(nullptr);
  o["priority"] = t.priority;
  o["repo_id"] = t.repo_id;
  o["retry_count"] = t.retry_count;
  o["save_path"] = save_path;
  o["sha256_expected"] = t.sha256_expected ? Json(*t.sha256_expected) : Json(nullptr);
  o["speed"] = speed;
  o["status"] = download_state_json(t.status);
  o["total_size"] = t.total_size;
  o["updated_at"] = format_rfc3339(t.updated_at);
  return o;
}

}  // namespace brisel
