#include "engine/engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "download_fixture.h"
#include "engine/checkpoints.h"
#include "engine/task_table.h"
#include "engine/verify.h"
#include "models/part_meta.h"
#include "support/sha256.h"

namespace brisel::engine {
namespace {

namespace fs = std::filesystem;

// A partial file that already holds every byte: the run asks the server for nothing, so the
// end of its transfer phase can be reached without a network.
class CompletePartTest : public testing::DownloadFixture {
 protected:
  CompletePartTest() : DownloadFixture("brisel-engine-") {}
  void SetUp() override {
    DownloadFixture::SetUp();
    std::ofstream(dir / "t.part") << content;
    PartMeta m;
    m.downloaded_bytes = m.total_size = content.size();
    m.final_path = (dir / "final.bin").string();
    m.part_path = (dir / "t.part").string();
    m.repo_id = "o/r";
    m.filename = "final.bin";
    ASSERT_TRUE(save_part_meta(dir, "t", m));
    DownloadSession s;
    s.task.id = "t";
    s.task.status = DownloadState::pending();
    rt.task_table->write()->insert_or_assign("t", std::move(s));
  }

  RunInputs inputs(std::optional<std::string> sha = std::nullopt) {
    RunInputs in;
    in.app = app;
    in.task_id = "t";
    in.repo_id = "o/r";
    in.filename = "final.bin";
    in.part_dir = dir;
    in.final_path = dir / "final.bin";
    in.part_path = dir / "t.part";
    in.sha256_expected = sha;
    in.mirror_url = "http://127.0.0.1:9";  // never asked
    in.runtime = rt;
    in.slot = *rt.download_slots->try_acquire();
    in.expected_size = content.size();
    return in;
  }
  DownloadState status() { return rt.task_table->read()->at("t").task.status; }

  const std::string content = "every byte is already here";
};

TEST_F(CompletePartTest, IsVerifiedAndCompletedWithoutARequest) {
  auto sha = sha256_of_file(dir / "t.part");
  ASSERT_TRUE(sha);
  run_download(inputs(*sha));
  EXPECT_EQ(sink.types, (std::vector<std::string>{"verifying", "completed"}));
  EXPECT_TRUE(status().is(DownloadState::Kind::Completed));
  EXPECT_TRUE(fs::exists(dir / "final.bin"));
  EXPECT_FALSE(fs::exists(dir / "t.part.meta"));
  EXPECT_EQ(rt.download_slots->available(), 3u);
}

TEST_F(CompletePartTest, PauseAfterTheLastWaitIsHonoured) {
  RunInputs in = inputs();
  in.after_transfer_phase = [p = in.pause] { p.cancel(); };
  run_download(std::move(in));
  EXPECT_EQ(sink.types, (std::vector<std::string>{"paused"}));
  EXPECT_EQ(sink.events[0]["downloaded"], content.size());
  EXPECT_TRUE(status().is(DownloadState::Kind::Paused));
  auto meta = load_part_meta(dir, "t");
  ASSERT_TRUE(meta && *meta);
  // One byte short of the whole: a side file that claims every byte makes no task at the next
  // start, and would hold its target from another process for good.
  EXPECT_EQ((*meta)->downloaded_bytes, content.size() - 1);
  EXPECT_FALSE(fs::exists(dir / "final.bin"));
  EXPECT_EQ(rt.download_slots->available(), 3u);
}

TEST_F(CompletePartTest, CancelAfterTheLastWaitIsHonoured) {
  RunInputs in = inputs();
  in.after_transfer_phase = [c = in.cancel] { c.cancel(); };
  run_download(std::move(in));
  EXPECT_EQ(sink.types, (std::vector<std::string>{"cancelled"}));
  EXPECT_TRUE(status().is(DownloadState::Kind::Cancelled));
  EXPECT_FALSE(fs::exists(dir / "t.part"));
  EXPECT_FALSE(fs::exists(dir / "t.part.meta"));
}

TEST_F(CompletePartTest, DigestMismatchRemovesBothFiles) {
  run_download(inputs(std::string(64, '0')));
  EXPECT_EQ(status(), DownloadState::failed("Checksum mismatch"));
  EXPECT_EQ(
      sink.events.back()["error"].get<std::string>().rfind("SHA256 mismatch: expected 000", 0), 0u);
  EXPECT_FALSE(fs::exists(dir / "t.part"));
  EXPECT_FALSE(fs::exists(dir / "t.part.meta"));
}

TEST_F(CompletePartTest, AFailedFlushFailsTheTaskAndKeepsTheLastGoodSideFile) {
  // The kernel reports a lost write once: a flush that failed at a checkpoint is the task's
  // failure even when the last step's own flush succeeds.
  RunInputs in = inputs();
  ASSERT_TRUE(set_task_state(in.runtime, "t", DownloadState::downloading(),
                             TransitionCause::DownloadCompleted));
  ASSERT_TRUE(set_task_state(in.runtime, "t", DownloadState::verifying(),
                             TransitionCause::DownloadCompleted));
  RunEvents events(in.app, in.runtime, "t");
  PartMeta held = *load_part_meta(dir, "t").value();
  held.downloaded_bytes = 3;  // what a failure after the flush would keep
  verify_and_complete(in, events, held, nullptr, -1, true,
                      std::error_code(EIO, std::system_category()));
  EXPECT_EQ(status(), DownloadState::failed("Flush error: Input/output error (os error 5)"));
  EXPECT_FALSE(fs::exists(dir / "final.bin"));
  EXPECT_TRUE(fs::exists(dir / "t.part"));
  auto meta = load_part_meta(dir, "t");
  ASSERT_TRUE(meta && *meta);
  EXPECT_EQ((*meta)->downloaded_bytes, content.size());
}

TEST_F(CompletePartTest, ACheckpointWhoseFlushFailedRecordsNothingThenOrLater) {
  // A descriptor that cannot be flushed (a pipe) stands for a disk that lost a write.
  RunInputs in = inputs();
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  PartMeta m = *load_part_meta(dir, "t").value();
  m.downloaded_bytes = 7;
  std::atomic<int> woken{0};
  Checkpoints checkpoints([&] { ++woken; });
  ASSERT_TRUE(checkpoints.start(*in.runtime.executor, pipe_fds[1], dir, "t", m));
  checkpoints.wait_idle();
  EXPECT_EQ(checkpoints.flush_error(), std::error_code(EINVAL, std::system_category()));
  EXPECT_EQ(woken, 1) << "the run is woken by the failed flush, not left to find it later";
  // The refusal names the failed flush, which fails the run.
  std::error_code refused;
  EXPECT_FALSE(checkpoints.start(*in.runtime.executor, pipe_fds[1], dir, "t", m, &refused));
  EXPECT_EQ(refused, std::error_code(EINVAL, std::system_category()));
  EXPECT_EQ(load_part_meta(dir, "t").value()->downloaded_bytes, content.size());
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST_F(CompletePartTest, RenameIntoAMissingFolderKeepsTheFiles) {
  RunInputs in = inputs();
  in.final_path = dir / "gone" / "final.bin";
  run_download(std::move(in));
  EXPECT_EQ(status(),
            DownloadState::failed("Rename error: No such file or directory (os error 2)"));
  EXPECT_TRUE(fs::exists(dir / "t.part"));
  EXPECT_TRUE(fs::exists(dir / "t.part.meta"));
}

// No run replaces a file standing at the final path: the task fails naming it, and its bytes
// stay with a side file that records them all (short of the last byte, which a resume asks for
// and so proves the file is still the one of those bytes).
TEST_F(CompletePartTest, NoRunReplacesTheFinalFile) {
  std::ofstream(dir / "final.bin") << "someone else's";
  run_download(inputs());
  EXPECT_EQ(status(), DownloadState::failed(appeared_text(dir / "final.bin")));
  std::ifstream f(dir / "final.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "someone else's");
  EXPECT_TRUE(fs::exists(dir / "t.part"));
  auto meta = load_part_meta(dir, "t");
  ASSERT_TRUE(meta && *meta);
  EXPECT_EQ((*meta)->downloaded_bytes, content.size() - 1);
}

TEST(Verify, Sha256OfAFile) {
  fs::path p = fs::temp_directory_path() / ("brisel-sha-" + std::to_string(::getpid()));
  std::ofstream(p) << "abc";
  EXPECT_EQ(*sha256_of_file(p), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  fs::remove(p);
  EXPECT_FALSE(sha256_of_file(p));
}

TEST(EngineTiming, BackOff) {
  using std::chrono::milliseconds;
  EXPECT_EQ(EngineTiming::backoff(1), milliseconds(2000));
  EXPECT_EQ(EngineTiming::backoff(3), milliseconds(8000));
  EXPECT_EQ(EngineTiming::backoff(4), milliseconds(15000));
  EXPECT_EQ(EngineTiming::backoff(9), milliseconds(15000));
}

}  // namespace
}  // namespace brisel::engine
