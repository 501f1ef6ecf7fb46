// Whether a download can make and name its files in an existing folder, tried as the download
// will do it: a file made, then given another name without replacing one, then removed.
#pragma once

#include <filesystem>
#include <system_error>

namespace brisel {

// The error that making or naming a file in `dir` meets, or none. An append-only or immutable
// folder (chattr +a, +i) is told by its flags first: it would keep a probe for good. Each call
// works on files of its own, so calls of several processes in one folder at once do not meet.
std::error_code naming_refused(const std::filesystem::path& dir);

}  // namespace brisel
