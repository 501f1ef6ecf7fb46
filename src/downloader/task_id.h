// Task ids: random version-4 UUIDs in lower-case hyphenated text.
#pragma once

#include <string>

namespace brisel::downloader {

std::string new_task_id();

}  // namespace brisel::downloader
