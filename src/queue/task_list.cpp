#include "queue/task_list.h"

#include <algorithm>
#include <unordered_set>

#include "json/json_write.h"
#include "models/download_task.h"

namespace brisel::queue {

Json get_download_tasks(const DownloadRuntime& rt) {
  Json out = Json::array();
  auto table = rt.task_table->read();
  for (auto& [id, session] : *table)
    if (auto j = task_to_json(session.task)) out.push_back(std::move(*j));
  return out;
}

namespace {

// Every task, or those `only` names.
std::string write_task_list(const DownloadRuntime& rt,
                            const std::unordered_set<std::string>* only = nullptr) {
  auto table = rt.task_table->read();
  std::string out;
  // Ids the table does not hold add nothing to the answer.
  out.reserve(2 + (only ? std::min(only->size(), table->size()) : table->size()) * 512);
  out += '[';
  for (auto& [id, session] : *table) {
    if (only && !only->contains(id)) continue;
    // One record's tree at a time: the answer is its text alone.
    auto j = task_to_json(session.task);
    if (!j) continue;
    if (out.size() > 1) out += ',';
    append_json(out, *j);
  }
  out += ']';
  return out;
}

}  // namespace

std::shared_ptr<const std::string> get_download_tasks_text(const DownloadRuntime& rt) {
  TaskListText& s = *rt.task_list;
  std::unique_lock lock(s.mu);
  const uint64_t me = ++s.asked;
  ++s.waiting;
  while (!(s.text && s.covers >= me)) {
    if (s.writing) {
      s.cv.wait(lock);
      continue;
    }
    // Every call so far is answered by a list written from now on.
    s.writing = true;
    const uint64_t covers = s.asked;
    lock.unlock();
    auto text = std::make_shared<const std::string>(write_task_list(rt));
    lock.lock();
    s.text = std::move(text);
    s.covers = covers;
    s.writing = false;
    s.cv.notify_all();
  }
  auto out = s.text;
  if (--s.waiting == 0) s.text.reset();  // the calls hold it until their answers are out
  return out;
}

std::string get_download_tasks_text(const DownloadRuntime& rt,
                                    const std::vector<std::string>& ids) {
  const std::unordered_set<std::string> only(ids.begin(), ids.end());
  return write_task_list(rt, &only);
}

}  // namespace brisel::queue
