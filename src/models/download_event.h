// The payload of "download-event", pushed to the page's window "main".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"
#include "support/host.h"

namespace brisel {

struct DownloadEvent {
  enum class Type : uint8_t { Progress, Verifying, Completed, Failed, Paused, Cancelled };
  Type type = Type::Progress;
  std::string task_id;
  uint64_t downloaded = 0;           // progress, paused
  uint64_t total = 0;                // progress
  uint64_t speed = 0;                // progress
  std::optional<uint64_t> eta_secs;  // progress
  std::string error;                 // failed
  uint64_t event_seq = 0;
  uint64_t session_epoch = 0;

  static DownloadEvent progress(std::string id, uint64_t downloaded, uint64_t total, uint64_t speed,
                                std::optional<uint64_t> eta, uint64_t seq, uint64_t epoch);
  static DownloadEvent verifying(std::string id, uint64_t seq, uint64_t epoch);
  static DownloadEvent completed(std::string id, uint64_t seq, uint64_t epoch);
  static DownloadEvent failed(std::string id, std::string error, uint64_t seq, uint64_t epoch);
  static DownloadEvent paused(std::string id, uint64_t downloaded, uint64_t seq, uint64_t epoch);
  static DownloadEvent cancelled(std::string id, uint64_t seq, uint64_t epoch);
};

inline constexpr const char* kDownloadEventName = "download-event";

// "type" first, then the kind's fields in their fixed order.
Json download_event_json(const DownloadEvent& e);
std::string download_event_text(const DownloadEvent& e);

// Hands the event to the host for the window "main"; the host's error on failure.
std::optional<std::string> emit_download_event(const AppHandle& app, const DownloadEvent& e);
void emit_download_event_quiet(const AppHandle& app, const DownloadEvent& e);

}  // namespace brisel
