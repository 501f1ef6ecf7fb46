// The download commands: each reads its arguments and answers; batch start, pause, cancel, task
// list, resume and import are the queue's.
#pragma once

#include <string>
#include <vector>

#include "base/expected.h"
#include "json/json.h"
#include "queue/start_batch.h"

namespace brisel {

// Reads one requested file (object or 4-element array form); the reader's error text on
// failure ("invalid type: ..., expected struct FileDownloadSpec", "missing field `size`", ...).
Expected<queue::FileDownloadSpec, std::string> parse_file_spec(const SortedJson& v);
Expected<std::vector<queue::FileDownloadSpec>, std::string> parse_file_specs(const SortedJson& v);

}  // namespace brisel
