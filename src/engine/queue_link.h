// What a run tells the queue that keeps its task: the queue records each queued file until its
// side file exists, and keeps an index of the files the unfinished tasks hold. Declared here so
// that the engine needs nothing of the queue; the queue's runtime gives the engine its own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "models/download_task.h"
#include "models/part_meta.h"

namespace brisel::engine {

class QueueLink {
 public:
  virtual ~QueueLink() = default;
  // The task's queued record is no longer wanted (the file is in place, cancelled or discarded).
  // True when its record was settled before any side file was made of it.
  virtual bool settle(std::string_view id) = 0;
  // A task that stops with its files kept keeps its record as its own side file, unless it has
  // one.
  virtual void keep_as_side_file(std::string_view id, const std::filesystem::path& dir,
                                 const PartMeta& meta) = 0;
  // The task's state was set (`moved`: the transition was allowed). Called under the task
  // table's write lock.
  virtual void state_set(const std::string& task_id, const DownloadSession& s, bool moved) = 0;
};

}  // namespace brisel::engine
