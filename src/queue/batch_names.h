// The name a batch gives a file, checked before anything is made: the final path it leads to
// inside the save folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "base/expected.h"

namespace brisel::queue {

// The longest name of one path part and the longest path the file system takes.
inline constexpr size_t kMaxNameBytes = 255;
inline constexpr size_t kMaxPathBytes = 4096;

// The final path of `local_name` inside `save_dir`; a Validation error when the name would
// leave the folder (absolute, rooted, a ".." component, or a NUL character), when a part of it
// is longer than kMaxNameBytes or the path reaches kMaxPathBytes, and when it ends in ".part"
// or ".part.meta" (the names of an unfinished download's own files). Links are not looked at.
Expected<std::filesystem::path, AppError> final_path_in(const std::filesystem::path& save_dir,
                                                        const std::string& local_name);

AppError outside_save_folder(const std::string& local_name);

// A name without "." parts or repeated "/": its own normal form.
bool plain_parts(std::string_view name);

}  // namespace brisel::queue
