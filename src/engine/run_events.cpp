/*
 * Stamps each event with the task id, the next sequence number and an epoch, then emits it;
 * without a given epoch it reads the table's, or 0.
 */
#include "engine/run_events.h"

#include "engine/task_table.h"

namespace brisel::engine {

void RunEvents::push(DownloadEvent e) {
  e.task_id = id_;
  e.event_seq = seq_++;
  e.session_epoch = read_session_epoch(rt_, id_).value_or(0);
  emit_download_event_quiet(app_, e);
}

void RunEvents::push(DownloadEvent e, uint64_t epoch) {
  e.task_id = id_;
  e.event_seq = seq_++;
  e.session_epoch = epoch;
  emit_download_event_quiet(app_, e);
}

}  // namespace brisel::engine
