// The side file "<id>.part.meta" beside each partial download "<id>.part".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "base/expected.h"

namespace brisel {

struct PartMeta {
  uint32_t schema_version = 1;
  uint64_t downloaded_bytes = 0;
  uint64_t total_size = 0;
  std::string final_path;
  std::string part_path;
  std::optional<std::string> sha256_expected;
  std::string repo_id;
  std::string filename;
  // The version of the file the held bytes are of, as the server named it (a strong ETag, else
  // its Last-Modified): a resume asks for the rest only of that version. Written only when
  // known, so that a side file without it reads as before.
  std::optional<std::string> validator;

  bool operator==(const PartMeta&) const = default;
};

std::filesystem::path part_path_for(const std::filesystem::path& dir, std::string_view id);
std::filesystem::path meta_path_for(const std::filesystem::path& dir, std::string_view id);

// The exact text of a side file (pretty JSON, two-space indent, no final line feed).
std::string part_meta_text(const PartMeta& meta);
// Appends the same record on one line (compact JSON, as the JSON library writes it), for
// records kept in a journal.
void append_part_meta_line(std::string& out, const PartMeta& meta);

// Strict-but-lenient reader: object or 8-element array form; errors carry line and column.
Expected<PartMeta, JsonError> parse_part_meta(std::string_view text);

// File operations: synchronous; callers run them on the blocking pool.
Expected<void, AppError> save_part_meta(const std::filesystem::path& dir, std::string_view id,
                                        const PartMeta& meta);
// Nothing when the file is absent or of another schema version.
Expected<std::optional<PartMeta>, AppError> load_part_meta(const std::filesystem::path& dir,
                                                           std::string_view id);
Expected<void, AppError> remove_part_files(const std::filesystem::path& dir, std::string_view id);

// A side file is a few hundred bytes (some KB with the longest paths); what is far larger, or
// no regular file, is not one of ours.
inline constexpr size_t kMaxSideFileBytes = size_t{256} * 1024;

// Reads a side file whole as UTF-8 text: a regular file of at most kMaxSideFileBytes (Io error
// text on failure, on anything else and on invalid UTF-8).
Expected<std::string, AppError> read_text_file(const std::filesystem::path& path);

}  // namespace brisel
