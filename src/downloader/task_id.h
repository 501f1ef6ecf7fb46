// Task ids: random version-4 UUIDs in lower-case hyphenated text.
#pragma once

#include <string>
#include <vector>

namespace brisel::downloader {

std::string new_task_id();
// `n` ids from one draw of the random source (a batch of thousands asks it once).
std::vector<std::string> new_task_ids(size_t n);

}  // namespace brisel::downloader
