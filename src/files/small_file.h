// Reading a small file of ours (a side file, the settings file) with a fixed bound, so that a
// FIFO, a device or a huge file put in its place can neither hang the reader nor fill memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/expected.h"

namespace brisel {

// The whole content of the regular file at `path` (links followed), at most `max_bytes`.
// Anything else fails with a text: the system's description of an open or read failure,
// "not a regular file", or "larger than {max_bytes} bytes". Opening never waits for a writer.
Expected<std::string, std::string> read_small_file(const std::filesystem::path& path,
                                                   size_t max_bytes);

}  // namespace brisel
