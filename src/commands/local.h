// The local model library: scan, file details with digest, delete, rename, move and open.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/app_error.h"
#include "support/expected.h"
#include "support/host.h"
#include "support/json.h"

namespace brisel {

// The model-file extensions in the order the page shows them.
inline constexpr std::array<const char*, 16> modelExtensions = {
    ".gguf", ".safetensors", ".bin",  ".ckpt",   ".onnx",    ".tflite", ".pt",      ".pth",
    ".ggml", ".h5",          ".hdf5", ".engine", ".mlmodel", ".pb",     ".weights", ".caffemodel"};

// Seconds since 1970-01-01 UTC as "%Y-%m-%d %H:%M:%S" in UTC, or "Unknown" outside the years
// -262143 to 262142.
std::string format_timestamp(int64_t seconds);

struct LocalModel {
  std::string name;
  std::string path;
  uint64_t size = 0;
  std::string modified_at;
  std::string extension;
};
Json local_model_to_json(const LocalModel& m);

// The walk: model files at most five levels below `base_dir`, links not followed, newest first.
std::vector<LocalModel> scan_model_files(const std::string& base_dir);
// The same walk's records written as the command's compact JSON array.
std::string scan_model_files_json(const std::string& base_dir);

// The digest of a file's content as 64 lower-case hex digits; nothing when it cannot be read
// to its end.
std::optional<std::string> file_sha256_hex(const std::string& path);

// Command bodies. Every failure is an Io error.
Expected<std::string, AppError> scan_local_models(const std::string& base_dir);
Expected<Json, AppError> get_file_details(const std::string& path);
Expected<void, AppError> delete_models(const std::vector<std::string>& paths);
Expected<void, AppError> rename_model(const std::string& old_path, const std::string& new_name);
Expected<void, AppError> move_file(const std::string& source, const std::string& destination);
Expected<void, AppError> open_file(Opener* opener, const std::string& path);
Expected<void, AppError> open_directory(Opener* opener, const std::string& path);

// Path texts handled the way the platform's path type does it.
namespace path_text {
// The path without its last component; none for "" and "/".
std::optional<std::string> parent(std::string_view path);
// The last component when it is a plain name (not ".", ".." or the root).
std::optional<std::string> file_name(std::string_view path);
// `base` joined with `rest`; an absolute `rest` replaces `base`.
std::string join(std::string_view base, std::string_view rest);
// The text of `name` after its last ".", where that "." is not the first character.
std::optional<std::string_view> extension(std::string_view name);
}  // namespace path_text

}  // namespace brisel
