// Task ids: random version-4 UUIDs in lower-case hyphenated text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisel::queue {

std::string new_task_id();
// `n` ids from one draw of the random source (a batch of thousands asks it once).
std::vector<std::string> new_task_ids(size_t n);
// The form of a task id: 8-4-4-4-12 lower-case hexadecimal digits with hyphens.
bool is_task_id(std::string_view text);

}  // namespace brisel::queue
