// The largest file a folder's file system can store, where it has a limit below any download's
// size: FAT (4 GiB - 1), also through FUSE. Other file systems are taken to have none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace brisel {

std::optional<uint64_t> largest_file_size(const std::filesystem::path& dir);

}  // namespace brisel
