/*
 * Turns an AppError into text in two forms and builds errors from lower-level failures. The
 * display form, a per-kind prefix, ": " and the detail, is what app_error_text returns; the debug
 * form pairs the kind's name with the detail quoted by debug_quote. HTTP client text and JSON
 * failures become Network errors, and OS errors become Io errors.
 */
#include "base/app_error.h"

#include <fmt/format.h>

namespace brisel {

const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Network:
      return "Network";
    case ErrorKind::Io:
      return "Io";
    case ErrorKind::Validation:
      return "Validation";
    case ErrorKind::RepoNotFound:
      return "RepoNotFound";
    case ErrorKind::RateLimited:
      return "RateLimited";
    case ErrorKind::DownloadFailed:
      return "DownloadFailed";
    case ErrorKind::TaskNotFound:
      return "TaskNotFound";
    case ErrorKind::ChecksumMismatch:
      return "ChecksumMismatch";
    case ErrorKind::FileAlreadyExists:
      return "FileAlreadyExists";
  }
  return "Unknown";
}

static const char* prefix(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Network:
      return "网络错误";
    case ErrorKind::Io:
      return "IO 错误";
    case ErrorKind::Validation:
      return "验证错误";
    case ErrorKind::RepoNotFound:
      return "仓库未找到";
    case ErrorKind::RateLimited:
      return "请求被限速";
    case ErrorKind::DownloadFailed:
      return "下载失败";
    case ErrorKind::TaskNotFound:
      return "任务未找到";
    case ErrorKind::ChecksumMismatch:
      return "校验和不匹配";
    case ErrorKind::FileAlreadyExists:
      return "文件已存在";
  }
  // An unlisted kind gets an empty prefix, so its display text starts with ": ".
  return "";
}

void app_error_display(const AppError& e, std::string& sink) {
  sink += prefix(e.kind);
  sink += ": ";
  sink += e.detail;
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // U+0080..U+009F (C2 80..C2 9F) are control characters too.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[++i]));
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

void app_error_debug(const AppError& e, std::string& sink) {
  sink += error_kind_name(e.kind);
  sink += '(';
  sink += debug_quote(e.detail);
  sink += ')';
}

std::string app_error_text(AppError&& e) {
  std::string out;
  // 32 bytes cover the longest prefix (18 bytes) plus ": ", so the appends do not regrow;
  // shrink_to_fit then drops the spare room.
  out.reserve(32 + e.detail.size());
  app_error_display(e, out);
  out.shrink_to_fit();
  return out;
}

AppError http_error_to_text(const std::string& http_client_text) {
  return AppError::network(http_client_text);
}

std::string io_error_description(const std::error_code& ec) {
  // Only system and generic categories get the code suffix, e.g. "<message> (os error 2)"; other
  // categories give their message alone.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return fmt::format("{} (os error {})", ec.message(), ec.value());
  return ec.message();
}

AppError io_error_to_text(const std::error_code& ec) {
  return AppError::io(io_error_description(ec));
}
AppError io_error_to_text(const std::string& description) {
  return AppError::io(description);
}

AppError json_error_to_text(const JsonError& e) {
  // The position is added only when both line and column are known.
  if (e.line && e.column)
    return AppError::network(
        fmt::format("{} at line {} column {}", e.description, *e.line, *e.column));
  return AppError::network(e.description);
}

}  // namespace brisel
