// The task list: every task's record, as JSON or as the text of one answer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "queue/runtime.h"

namespace brisel::queue {

// Every task as its JSON object (keys ascending); tasks that cannot be written are left out.
Json get_download_tasks(const DownloadRuntime& rt);
// The same as JSON text. Calls at the same time share one text (written after each of them
// came), so that their memory is that of a few answers, however many they are.
std::shared_ptr<const std::string> get_download_tasks_text(const DownloadRuntime& rt);
// The records of the named tasks only, as JSON text, in the order of the whole list; ids of no
// task are left out. A page that missed a few tasks of a batch of thousands asks for these.
std::string get_download_tasks_text(const DownloadRuntime& rt, const std::vector<std::string>& ids);

}  // namespace brisel::queue
