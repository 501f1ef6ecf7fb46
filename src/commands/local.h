// The local model library's commands: scan, file details with digest, delete, rename, move
// and open.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/app_error.h"
#include "base/expected.h"
#include "json/json.h"
#include "support/host.h"

namespace brisel {

namespace queue {
struct DownloadRuntime;
}  // namespace queue

// The digest of a file's content as 64 lower-case hex digits; nothing when it cannot be read
// to its end.
std::optional<std::string> file_sha256_hex(const std::string& path);

// Command bodies. Every failure is an Io error.
Expected<std::string, AppError> scan_local_models(const std::string& base_dir);
Expected<Json, AppError> get_file_details(const std::string& path);
Expected<void, AppError> delete_models(const std::vector<std::string>& paths);
// With `downloads`, a target that an unfinished download will name its file at (of this
// process, or recorded in the target's folder by another's) is refused: it is not free.
Expected<void, AppError> rename_model(const std::string& old_path, const std::string& new_name,
                                      const queue::DownloadRuntime* downloads = nullptr);
Expected<void, AppError> move_file(const std::string& source, const std::string& destination,
                                   const queue::DownloadRuntime* downloads = nullptr);
Expected<void, AppError> open_file(Opener* opener, const std::string& path);
Expected<void, AppError> open_directory(Opener* opener, const std::string& path);

}  // namespace brisel
