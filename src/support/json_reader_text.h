// Small helpers for reading JSON replies of the hub and the maker's service.
#pragma once

#include <string>

#include "support/json.h"

namespace brisel {

// The JSON reader's description of a failure, without the library's "[json.exception...]" tag.
std::string json_reader_text(const std::exception& e);

}  // namespace brisel
