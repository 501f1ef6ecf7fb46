// Whether a path stays inside a folder once links are resolved.
#pragma once

#include <filesystem>

namespace brisel {

// True when `path` is `folder` or lies below it after both are made absolute and every link
// in what exists of them is resolved: a link on the way that leads out of the folder counts as
// outside. What does not exist yet is taken as written (".." parts included). A failure to
// resolve counts as outside.
bool path_within(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace brisel
