// The local model library's listing: the records of the model files below a folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"
#include "library/model_walk.h"

namespace brisel {

struct LocalModel {
  std::string name;
  std::string path;
  uint64_t size = 0;
  std::string modified_at;
  std::string extension;
};
Json local_model_to_json(const LocalModel& m);

// The walk: model files at most five levels below `base_dir`, links not followed, newest first.
std::vector<LocalModel> scan_model_files(const std::string& base_dir);
// The same walk's records written as the command's compact JSON array.
std::string scan_model_files_json(const std::string& base_dir);

}  // namespace brisel
