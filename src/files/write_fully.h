// Writing a whole buffer through a descriptor: short writes are continued, interruptions retried.
#pragma once

#include <string_view>
#include <system_error>

namespace brisel {

// Empty on success; otherwise the system's error (EIO for a write that took nothing).
std::error_code write_fully(int fd, std::string_view bytes);

}  // namespace brisel
