#include "files/folder_flush.h"

#include <utility>

#include "files/atomic_file.h"

namespace brisel {

FolderFlushes::FolderFlushes(Flush flush) : flush_(std::move(flush)) {}

void FolderFlushes::lead(Folder& folder, Round& round, const std::filesystem::path& dir,
                         std::unique_lock<std::mutex>& lock) {
  folder.running = true;
  lock.unlock();
  std::error_code result;
  try {
    result = flush_(dir);
  } catch (...) {
    // Every caller of the round gets a failure rather than waiting for a round never ended.
    result = std::make_error_code(std::errc::io_error);
  }
  lock.lock();
  folder.running = false;
  round.result = result;
  round.done = true;
  folder.changed.notify_all();
}

std::error_code FolderFlushes::flush(const std::filesystem::path& dir) {
  std::unique_lock lock(mu_);
  auto it = folders_.try_emplace(dir.native()).first;
  Folder& folder = it->second;
  ++folder.callers;
  std::shared_ptr<Round> round;
  if (!folder.running) {
    // Nothing under way: a flush that begins now covers this caller and, maybe, a round that
    // waited for the one just ended and whose leader has not woken yet.
    round = folder.next ? std::exchange(folder.next, nullptr) : std::make_shared<Round>();
    lead(folder, *round, dir, lock);
  } else {
    // The running flush may have begun before the caller's naming: the next one covers it.
    if (!folder.next) folder.next = std::make_shared<Round>();
    round = folder.next;
    while (!round->done) {
      if (!folder.running && folder.next == round) {
        folder.next = nullptr;
        lead(folder, *round, dir, lock);
      } else {
        folder.changed.wait(lock);
      }
    }
  }
  const std::error_code result = round->result;
  if (--folder.callers == 0) folders_.erase(it);
  return result;
}

int FolderFlushes::callers(const std::filesystem::path& dir) {
  std::lock_guard lock(mu_);
  auto it = folders_.find(dir.native());
  return it == folders_.end() ? 0 : it->second.callers;
}

FolderFlushes& folder_flushes() {
  // Never destroyed: a transfer's thread may still name a file while the process exits.
  static FolderFlushes* shared =
      new FolderFlushes([](const std::filesystem::path& dir) { return sync_directory(dir); });
  return *shared;
}

std::error_code sync_directory_shared(const std::filesystem::path& dir) {
  return folder_flushes().flush(dir);
}

}  // namespace brisel
