// Folder flushes shared by the files named in one folder: a name is durable only once a flush
// that began after its naming has ended, and that flush's error reaches every file it covered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "files/folder_flush.h"

namespace fs = std::filesystem;
using namespace brisel;

namespace {

// A folder as a file system keeps it: names enter it at once, and are on disk once a flush
// that began after they entered has ended. Rounds end as `outcome` says.
struct FakeFolder {
  std::mutex mu;
  std::condition_variable cv;
  std::set<int> named, durable;
  int rounds = 0;
  std::function<std::error_code(int round)> outcome = [](int) { return std::error_code(); };
  // The first round is held until the test lets it go.
  bool hold_first = false;
  bool first_started = false;

  void name(int file) {
    std::lock_guard lock(mu);
    named.insert(file);
  }
  std::error_code flush() {
    std::unique_lock lock(mu);
    const int round = ++rounds;
    const std::set<int> covered = named;  // what the disk is sent now
    if (round == 1 && hold_first) {
      first_started = true;
      cv.notify_all();
      cv.wait(lock, [&] { return !hold_first; });
    }
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::error_code ec = outcome(round);
    lock.lock();
    if (!ec) durable.insert(covered.begin(), covered.end());
    return ec;
  }
  void release_first() {
    std::lock_guard lock(mu);
    hold_first = false;
    cv.notify_all();
  }
  void wait_first_started() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return first_started; });
  }
};

TEST(FolderFlushes, EveryNameIsOnDiskWhenItsFlushReturnsAndFlushesAreShared) {
  FakeFolder folder;
  FolderFlushes flushes([&](const fs::path&) { return folder.flush(); });
  constexpr int kThreads = 16, kFiles = 40;
  std::atomic<int> not_durable{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kFiles; ++k) {
        const int file = t * kFiles + k;
        folder.name(file);
        if (flushes.flush("/save")) ++failed;
        std::lock_guard lock(folder.mu);
        if (!folder.durable.count(file)) ++not_durable;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(not_durable, 0) << "a flush returned before one that began after the naming ended";
  EXPECT_EQ(failed, 0);
  EXPECT_LT(folder.rounds, kThreads * kFiles) << "no flush was shared";
}

// Those that came while a flush ran share the next one, and each gets its outcome; the one of
// the first flush gets the first's.
TEST(FolderFlushes, AFailedFlushReachesEveryFileItCovered) {
  FakeFolder folder;
  folder.hold_first = true;
  folder.outcome = [](int round) {
    return round == 2 ? std::error_code(EIO, std::system_category()) : std::error_code();
  };
  FolderFlushes flushes([&](const fs::path&) { return folder.flush(); });
  std::error_code first;
  std::thread leader([&] { first = flushes.flush("/save"); });
  folder.wait_first_started();
  constexpr int kWaiters = 8;
  std::vector<std::error_code> results(kWaiters);
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i)
    waiters.emplace_back([&, i] { results[i] = flushes.flush("/save"); });
  // Every waiter inside flush, behind the held one, before it ends.
  while (flushes.callers("/save") < kWaiters + 1) std::this_thread::yield();
  folder.release_first();
  leader.join();
  for (auto& w : waiters) w.join();
  EXPECT_FALSE(first);
  EXPECT_EQ(folder.rounds, 2);
  for (const auto& ec : results) EXPECT_EQ(ec.value(), EIO);
  // The next caller begins a flush of its own, which is not the failed one's.
  EXPECT_FALSE(flushes.flush("/save"));
}

// A flush that throws ends its round as a failure: no caller of the folder waits for ever.
TEST(FolderFlushes, AThrowingFlushFailsItsRoundAndTheNextOneRuns) {
  int calls = 0;
  FolderFlushes flushes([&](const fs::path&) -> std::error_code {
    if (++calls == 1) throw std::runtime_error("flush");
    return {};
  });
  EXPECT_EQ(flushes.flush("/save"), std::errc::io_error);
  EXPECT_FALSE(flushes.flush("/save"));
  EXPECT_EQ(flushes.callers("/save"), 0);
}

// Folders do not wait for each other's flushes.
TEST(FolderFlushes, AnotherFolderIsFlushedBesideAHeldOne) {
  FakeFolder held, other;
  held.hold_first = true;
  FolderFlushes flushes(
      [&](const fs::path& dir) { return dir == "/held" ? held.flush() : other.flush(); });
  std::thread t([&] { (void)flushes.flush("/held"); });
  held.wait_first_started();
  EXPECT_FALSE(flushes.flush("/other"));
  EXPECT_EQ(other.rounds, 1);
  held.release_first();
  t.join();
}

TEST(FolderFlushes, RealFoldersAndTheirErrors) {
  const fs::path dir =
      fs::temp_directory_path() / ("brisel-folder-flush-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  EXPECT_FALSE(sync_directory_shared(dir));
  EXPECT_EQ(sync_directory_shared(dir / "gone").value(), ENOENT);
  fs::remove_all(dir);
}

}  // namespace
