// JSON types: answers, events and files keep their insertion order; parsed input does not
// need to.
#pragma once

#include <nlohmann/json.hpp>

namespace brisel {
using Json = nlohmann::ordered_json;  // written records: declaration order
using SortedJson = nlohmann::json;    // in-memory objects whose keys come out sorted
}  // namespace brisel
