// A finished file whose completion is handed on to the next run on its thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "download_fixture.h"
#include "engine/engine.h"
#include "engine/task_table.h"
#include "engine/transfer_registry.h"
#include "models/part_meta.h"
#include "net_test_server.h"

namespace brisel::engine {
namespace {

namespace fs = std::filesystem;
using net::testing::Reply;
using net::testing::SeenRequest;
using net::testing::TestServer;

class HandedCompletionTest : public testing::DownloadFixture {
 protected:
  HandedCompletionTest() : DownloadFixture("brisel-handed-") {}
  void SetUp() override {
    DownloadFixture::SetUp();
    add_task("a");
    sem = FairSemaphore::create(1, [this](std::function<void()> fn) { queued.push_back(fn); });
  }

  void add_task(const std::string& id) {
    DownloadSession s;
    s.task.id = id;
    s.task.status = DownloadState::pending();
    rt.task_table->write()->insert_or_assign(id, std::move(s));
    PartMeta m;
    m.total_size = 5;
    m.final_path = (dir / (id + ".bin")).string();
    m.part_path = (dir / (id + ".part")).string();
    m.repo_id = "o/r";
    m.filename = id + ".bin";
    ASSERT_TRUE(save_part_meta(dir, id, m));
  }
  RunInputs inputs(const std::string& id, Permit slot) {
    RunInputs in;
    in.app = app;
    in.task_id = id;
    in.repo_id = "o/r";
    in.filename = id + ".bin";
    in.part_dir = dir;
    in.final_path = dir / (id + ".bin");
    in.part_path = dir / (id + ".part");
    in.mirror_url = server.base();
    in.runtime = rt;
    in.slot = std::move(slot);
    in.expected_size = 5;
    in.retry_limit = 0;
    in.first_run = true;
    in.cancel = cancel_a;
    return in;
  }
  DownloadState status(const std::string& id) { return rt.task_table->read()->at(id).task.status; }
  // Runs `a`, then `next` as the waiter its slot passes to on the same thread.
  void run_a_then(std::function<void()> next) {
    sem->acquire([this](Permit p) { run_download(inputs("a", std::move(p))); });
    sem->acquire([next](Permit) { next(); });
    ASSERT_EQ(queued.size(), 1u);
    queued[0]();
  }

  TestServer server{[](const SeenRequest&, Reply& r) { r.respond(200, "hello"); }};
  CancelToken cancel_a;
  std::shared_ptr<FairSemaphore> sem;
  std::vector<std::function<void()>> queued;
};

// An orderly quit that comes while `a` waits for its completion finds no transfer to wait
// for: the process may end now. Whatever `a` received must then be on disk under a name.
TEST_F(HandedCompletionTest, AQuitBeforeTheNextRunStartsFindsTheFileOnDisk) {
  bool checked = false;
  run_a_then([&] {
    EXPECT_TRUE(status("a").is(DownloadState::Kind::Downloading));
    // With nothing left to wait for the process ends here (the console's _Exit).
    if (save_progress_for_quit(rt, std::chrono::milliseconds(0))) {
      EXPECT_TRUE(fs::exists(dir / "a.bin") || fs::exists(dir / "a.part"))
          << "a's 5 bytes are only in a file without a name; its side file claims 0 bytes";
    }
    checked = true;
  });
  EXPECT_TRUE(checked);
}

// A cancel that lands while `a` is still listed as Downloading, before any "verifying", is
// honoured as a cancel after the last wait is.
TEST_F(HandedCompletionTest, ACancelBeforeTheDeferredCompletionIsHonoured) {
  add_task("b");
  run_a_then([&] {
    EXPECT_TRUE(status("a").is(DownloadState::Kind::Downloading));
    cancel_a.cancel();  // what cancel_download does for a task with a running transfer
    // b ends before it sends anything (a pause that came while it waited).
    RunInputs b = inputs("b", *rt.download_slots->try_acquire());
    b.cancel = CancelToken();
    b.pause.cancel();
    (void)set_task_state(rt, "b", DownloadState::paused(), TransitionCause::UserPause);
    run_download(std::move(b));
  });
  EXPECT_TRUE(status("a").is(DownloadState::Kind::Cancelled))
      << "a was cancelled while Downloading, yet it is " << download_state_debug(status("a"));
}

// With an executor the next run hands `a`'s completion to a thread of its own, beside its own
// transfer: a quit still waits for that completion, and whenever it finds nothing left to wait
// for, `a` has its name.
TEST_F(HandedCompletionTest, ACompletionRunBesideTheNextTransferIsWaitedForByAQuit) {
  add_task("b");
  rt.executor = &Executor::global();
  run_a_then([&] { run_download(inputs("b", *rt.download_slots->try_acquire())); });
  const bool nothing_left = save_progress_for_quit(rt, std::chrono::milliseconds(0));
  const bool named = fs::exists(dir / "a.bin");
  if (nothing_left) {
    EXPECT_TRUE(named) << "the quit did not wait for a's completion";
  }
  EXPECT_TRUE(save_progress_for_quit(rt, std::chrono::seconds(10)));
  EXPECT_TRUE(status("a").is(DownloadState::Kind::Completed)) << download_state_debug(status("a"));
  EXPECT_TRUE(fs::exists(dir / "a.bin"));
  EXPECT_TRUE(status("b").is(DownloadState::Kind::Completed)) << download_state_debug(status("b"));
}

// A completion whose own thread cannot be started runs beside the next transfer all the same,
// here, and gives its place among the completions aside back: each of more of them than may be
// aside at once is still offered a thread. A start that took the work before it threw runs it
// once only.
TEST_F(HandedCompletionTest, ACompletionWhoseThreadCannotStartRunsHere) {
  for (const bool took_it : {false, true}) {
    int starts = 0;
    const int rounds = 17;  // one more than may be aside at once
    for (int i = 0; i < rounds; ++i) {
      const std::string a = "a" + std::to_string(took_it) + "-" + std::to_string(i);
      const std::string b = "b" + a.substr(1);
      add_task(a);
      add_task(b);
      sem->acquire([&](Permit p) {
        RunInputs in = inputs(a, std::move(p));
        in.start_completion_thread = [&](const std::function<void()>& work) {
          ++starts;
          if (took_it) work();
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        run_download(std::move(in));
      });
      sem->acquire([&](Permit) { run_download(inputs(b, *rt.download_slots->try_acquire())); });
      queued.back()();
      EXPECT_TRUE(status(a).is(DownloadState::Kind::Completed))
          << a << " is " << download_state_debug(status(a));
      EXPECT_TRUE(fs::exists(dir / (a + ".bin"))) << a;
    }
    EXPECT_EQ(starts, rounds) << "a completion whose thread did not start kept its place aside";
  }
  EXPECT_TRUE(save_progress_for_quit(rt, std::chrono::milliseconds(0)))
      << "a quit would wait for a completion that was lost";
}

}  // namespace
}  // namespace brisel::engine
