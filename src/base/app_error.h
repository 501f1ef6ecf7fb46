// The command error type: a kind and a detail; its display text is what the page receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace brisel {

enum class ErrorKind : uint8_t {
  Network,
  Io,
  Validation,
  RepoNotFound,
  RateLimited,
  DownloadFailed,
  TaskNotFound,
  ChecksumMismatch,
  FileAlreadyExists,
};

struct AppError {
  ErrorKind kind;
  std::string detail;

  static AppError network(std::string d) { return {ErrorKind::Network, std::move(d)}; }
  static AppError io(std::string d) { return {ErrorKind::Io, std::move(d)}; }
  static AppError validation(std::string d) { return {ErrorKind::Validation, std::move(d)}; }
  static AppError repo_not_found(std::string d) { return {ErrorKind::RepoNotFound, std::move(d)}; }
  static AppError rate_limited(std::string d) { return {ErrorKind::RateLimited, std::move(d)}; }
  static AppError download_failed(std::string d) {
    return {ErrorKind::DownloadFailed, std::move(d)};
  }
  static AppError task_not_found(std::string d) { return {ErrorKind::TaskNotFound, std::move(d)}; }
  static AppError checksum_mismatch(std::string d) {
    return {ErrorKind::ChecksumMismatch, std::move(d)};
  }
  static AppError file_already_exists(std::string d) {
    return {ErrorKind::FileAlreadyExists, std::move(d)};
  }

  bool operator==(const AppError&) const = default;
};

// A JSON reading or writing failure; reading failures carry the stop position (1-based).
struct JsonError {
  std::string description;
  std::optional<size_t> line;
  std::optional<size_t> column;
};

const char* error_kind_name(ErrorKind kind);
// "<prefix>: <detail>".
void app_error_display(const AppError& e, std::string& sink);
// "<Kind>(\"<escaped detail>\")".
void app_error_debug(const AppError& e, std::string& sink);
std::string app_error_text(AppError&& e);
inline std::string app_error_text(const AppError& e) {
  return app_error_text(AppError(e));
}

// Conversions from lower-level failures.
AppError http_error_to_text(const std::string& http_client_text);
AppError io_error_to_text(const std::error_code& ec);
AppError io_error_to_text(const std::string& description);
AppError json_error_to_text(const JsonError& e);

// The detail text of an OS error: "<description> (os error <code>)".
std::string io_error_description(const std::error_code& ec);

// Quotes and escapes a text as a debug string: backslash, quote, \n \r \t \0 and \u{..}.
std::string debug_quote(std::string_view s);

}  // namespace brisel
