/*
 * Builds task records. new_task fills a DownloadTask with fixed defaults: three retries, zero
 * speed, ETA and priority, and both timestamps set to now. paused_session_from wraps a task built
 * from a side file's PartMeta into a Paused session that fetches from the given source.
 */
#include "queue/new_tasks.h"

#include "support/time_format.h"

namespace brisel::queue {

DownloadTask new_task(std::string id, std::string repo_id, std::string filename,
                      const std::filesystem::path& save_path, uint64_t total, uint64_t downloaded,
                      DownloadState status) {
  DownloadTask t;
  t.id = std::move(id);
  t.repo_id = std::move(repo_id);
  t.filename = std::move(filename);
  t.save_path = save_path.string();
  t.total_size = total;
  t.downloaded_size = downloaded;
  t.status = std::move(status);
  t.speed = 0.0;
  t.retry_count = 0;
  t.max_retries = 3;
  t.created_at = utc_now();
  t.updated_at = utc_now();
  t.eta_secs = 0;
  t.priority = 0;
  return t;
}

DownloadSession paused_session_from(std::string id, const PartMeta& meta,
                                    const std::filesystem::path& dir, FetchSource source) {
  DownloadSession session;
  session.task = new_task(std::move(id), meta.repo_id, meta.filename, meta.final_path,
                          meta.total_size, meta.downloaded_bytes, DownloadState::paused());
  session.task.sha256_expected = meta.sha256_expected;
  session.mirror_url = std::move(source.mirror_url);
  session.token = std::move(source.token);
  // The epoch starts at 1 for the new session. part_dir records the folder of the partial files,
  // so that callers such as the cancel look there instead of beside save_path.
  session.session_epoch = 1;
  session.part_dir = dir;
  return session;
}

}  // namespace brisel::queue
