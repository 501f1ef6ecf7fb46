/*
 * Tests the download control operations (pause, cancel, resume and the cached task list) and the
 * name checks in final_path_in. Each test seeds the fixture's shared task table through add(),
 * calls one operation, then reads the session back and checks the events the fixture's sink
 * recorded. Sessions carry an event_seq and a session_epoch that the events report, and
 * rt.download_slots holds the three transfer permits that a resume must find free.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "download_fixture.h"
#include "models/part_meta.h"
#include "queue/pause_cancel.h"
#include "queue/resume.h"
#include "queue/start_batch.h"
#include "queue/task_list.h"

namespace brisel::queue {
namespace {

namespace fs = std::filesystem;

// Accepted names are joined to the folder as written, keeping "./" and "//". Every refusal,
// whether a ".." component, an absolute path or a trailing slash or "." component, carries
// ErrorKind::Validation.
TEST(FinalPath, LocalNamesStayInsideTheSaveFolder) {
  EXPECT_EQ(*final_path_in("/s", "a/b.bin"), fs::path("/s/a/b.bin"));
  EXPECT_EQ(*final_path_in("/s", "./a..b"), fs::path("/s/./a..b"));
  EXPECT_EQ(*final_path_in("/s", "a//b.bin"), fs::path("/s/a//b.bin"));
  for (const char* bad : {"../x", "a/../../x", "/etc/passwd", "a/..", "..", "a/", "a/.", ".", "a//",
                          "a/./", "a//..//b", "//a"}) {
    auto r = final_path_in("/s", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, ErrorKind::Validation);
  }
  // The explicit length keeps the NUL byte; built from a C string, this name would end at "a".
  EXPECT_FALSE(final_path_in("/s", std::string("a\0/../../x", 10)));
  // Names a later start would take for an unfinished download's own files, and names the file
  // system refuses only at the final rename.
  for (std::string bad :
       {std::string("x.part"), std::string("d/x.part.meta"), std::string(256, 'n'),
        std::string(256, 'n') + "/x", std::string(2047, 'a') + "/" + std::string(2047, 'b')}) {
    auto r = final_path_in("/s", bad);
    ASSERT_FALSE(r) << bad.substr(0, 20);
    EXPECT_EQ(r.error().kind, ErrorKind::Validation);
  }
  // Only the exact endings are refused: ".part" followed by more text passes, and a 255-byte
  // component is still allowed.
  for (std::string good : {std::string("x.part.bin"), std::string("x.partial"),
                           std::string("x.part.d/y"), std::string(255, 'n')})
    EXPECT_TRUE(final_path_in("/s", good)) << good.substr(0, 20);
}

// Each add() call replaces any session with that id, with its part files in dir. session() returns
// a copy taken under the read lock; add_locked inserts through a write guard the test already
// holds.
class DownloadControlTest : public testing::DownloadFixture {
 protected:
  DownloadControlTest() : DownloadFixture("brisel-cmd-") {}

  void add(const std::string& id, DownloadState st, uint64_t seq, uint64_t epoch) {
    DownloadSession s;
    s.task.id = id;
    s.task.status = st;
    s.task.save_path = dir / "f.bin";
    s.event_seq = seq;
    s.session_epoch = epoch;
    s.part_dir = dir;
    rt.task_table->write()->insert_or_assign(id, std::move(s));
  }
  DownloadSession session(const std::string& id) { return rt.task_table->read()->at(id); }
  void add_locked(engine::TaskTable& table, const std::string& id) {
    DownloadSession s;
    s.task.id = id;
    s.task.status = DownloadState::paused();
    s.task.save_path = dir / (id + ".bin");
    table.insert_or_assign(id, std::move(s));
  }
};

// Pause emits event_seq one past the session's and the epoch as it stood, then raises the epoch:
// "p" goes from seq 5 and epoch 7 to an event with 6 and 7, and the session then has epoch 8. A
// pending task keeps its status, and only its pause_token is set.
TEST_F(DownloadControlTest, PauseNumbersItsEventFromTheSession) {
  add("d", DownloadState::downloading(), 0, 1);
  add("p", DownloadState::paused(), 5, 7);
  add("q", DownloadState::pending(), 0, 0);
  ASSERT_TRUE(pause_download(rt, app, "d"));
  ASSERT_TRUE(pause_download(rt, app, "p"));
  ASSERT_TRUE(pause_download(rt, app, "q"));
  EXPECT_EQ(sink.events[0].dump(),
            R"({"type":"paused","task_id":"d","downloaded":0,"event_seq":1,"session_epoch":1})");
  EXPECT_EQ(sink.events[1].dump(),
            R"({"type":"paused","task_id":"p","downloaded":0,"event_seq":6,"session_epoch":7})");
  EXPECT_EQ(session("d").event_seq, 1u);
  EXPECT_EQ(session("d").session_epoch, 2u);
  EXPECT_EQ(session("p").session_epoch, 8u);
  EXPECT_TRUE(session("q").task.status.is(DownloadState::Kind::Pending));
  EXPECT_TRUE(session("q").pause_token.is_cancelled());
  EXPECT_EQ(app_error_text(pause_download(rt, app, "zz").error()),
            "任务未找到: Task 'zz' not found");
}

// With 2000 tasks, the cached text must match a fresh dump of the list.
TEST_F(DownloadControlTest, TaskListsAskedAtOnceShareTextsWrittenAfterThemAll) {
  for (int i = 0; i < 2000; ++i) add(fmt::format("t{:04}", i), DownloadState::paused(), 0, 1);
  EXPECT_EQ(*get_download_tasks_text(rt), get_download_tasks(rt).dump());
  // The first call's list waits for the table while 31 more calls come: they cannot take
  // that list (its writing began before they came), and share the next one.
  std::vector<std::shared_ptr<const std::string>> texts(32);
  std::vector<std::thread> calls;
  {
    auto hold = rt.task_table->write();
    // Each thread writes only its own element of texts, so the threads need no lock between them.
    for (auto& t : texts) calls.emplace_back([&] { t = get_download_tasks_text(rt); });
    // This spins on the task list's mutex until all 32 calls are counted as waiting, so none can
    // start after the insert below.
    for (;;) {
      std::lock_guard lock(rt.task_list->mu);
      if (rt.task_list->waiting == texts.size()) break;
    }
    // The insert goes through the guard still held, so it lands before any list can be written.
    add_locked(*hold, "late");
  }
  for (auto& c : calls) c.join();
  std::set<const std::string*> distinct;
  for (auto& t : texts) {
    distinct.insert(t.get());
    EXPECT_NE(t->find("\"id\":\"late\""), std::string::npos);
  }
  // All 32 texts contain "late", yet only two distinct strings exist, so the 31 later calls shared
  // one.
  EXPECT_EQ(distinct.size(), 2u);
  // A call after a change sees it.
  add("new", DownloadState::paused(), 0, 1);
  EXPECT_NE(get_download_tasks_text(rt)->find("\"id\":\"new\""), std::string::npos);
}

// From seq 2 and epoch 4, the cancelled event reports 3 and 5. The part file and its side file are
// removed.
TEST_F(DownloadControlTest, CancelOfAPausedTaskWithoutTransferCancelsIt) {
  add("p", DownloadState::paused(), 2, 4);
  std::ofstream(dir / "p.part") << "data";
  std::ofstream(dir / "p.part.meta") << "{}";
  ASSERT_TRUE(cancel_download(rt, app, "p"));
  EXPECT_TRUE(session("p").task.status.is(DownloadState::Kind::Cancelled));
  EXPECT_FALSE(fs::exists(dir / "p.part"));
  EXPECT_FALSE(fs::exists(dir / "p.part.meta"));
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].dump(),
            R"({"type":"cancelled","task_id":"p","event_seq":3,"session_epoch":5})");

  // Other states only get the signal.
  add("f", DownloadState::failed("x"), 0, 1);
  ASSERT_TRUE(cancel_download(rt, app, "f"));
  EXPECT_TRUE(session("f").task.status.is(DownloadState::Kind::Failed));
  EXPECT_TRUE(session("f").cancel_token.is_cancelled());
  EXPECT_EQ(sink.events.size(), 1u);
}

// The cancel's idle step waits for the old transfer's callbacks; a resume that gets in first
// must act on the cancel, not start a transfer that drops it.
TEST_F(DownloadControlTest, ResumeAfterAPendingCancelCancelsInstead) {
  // The cancel token is set before the resume, as a cancel that has not yet run its idle step
  // would leave it. Afterwards all three slots are free again, so the refused resume holds no
  // permit.
  add("p", DownloadState::paused(), 2, 4);
  std::ofstream(dir / "p.part") << "data";
  PartMeta m;
  m.downloaded_bytes = 4;
  m.part_path = (dir / "p.part").string();
  ASSERT_TRUE(save_part_meta(dir, "p", m));
  rt.task_table->read()->at("p").cancel_token.cancel();
  auto r = resume_download(rt, app, "p");
  ASSERT_FALSE(r);
  EXPECT_EQ(app_error_text(r.error()), "下载失败: Cannot resume task 'p' in state Cancelled");
  EXPECT_TRUE(session("p").task.status.is(DownloadState::Kind::Cancelled));
  EXPECT_FALSE(fs::exists(dir / "p.part"));
  EXPECT_FALSE(fs::exists(dir / "p.part.meta"));
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0]["type"], "cancelled");
  EXPECT_EQ(rt.download_slots->available(), 3u);
}

// While the transfer_handle is unfinished, the cancel only records itself and the status stays
// Paused. finish() then completes the cancel before returning, since the status is checked on the
// very next line.
TEST_F(DownloadControlTest, CancelWhileATransferWindsDownActsWhenItHasEnded) {
  add("p", DownloadState::paused(), 0, 3);
  Completion running;
  rt.task_table->write()->at("p").transfer_handle = running;
  ASSERT_TRUE(cancel_download(rt, app, "p"));
  EXPECT_TRUE(session("p").task.status.is(DownloadState::Kind::Paused));
  running.finish();
  EXPECT_TRUE(session("p").task.status.is(DownloadState::Kind::Cancelled));
}

// A refused resume leaves all three slots free.
TEST_F(DownloadControlTest, ResumeRefusals) {
  add("d", DownloadState::downloading(), 0, 1);
  auto r = resume_download(rt, app, "d");
  ASSERT_FALSE(r);
  EXPECT_EQ(app_error_text(r.error()), "下载失败: Cannot resume task 'd' in state Downloading");
  EXPECT_EQ(rt.download_slots->available(), 3u);
  EXPECT_EQ(app_error_text(resume_download(rt, app, "x").error()),
            "任务未找到: Task 'x' not found");

  // A side file that fails to parse is reported as ErrorKind::Network, and the task stays Paused.
  add("bad", DownloadState::paused(), 0, 1);
  std::ofstream(dir / "bad.part.meta") << "{";
  auto b = resume_download(rt, app, "bad");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, ErrorKind::Network);
  EXPECT_TRUE(session("bad").task.status.is(DownloadState::Kind::Paused));

  // With all three permits taken, resuming the unknown "x" reports a full queue rather than a
  // missing task, so the slot check comes before the lookup.
  auto p1 = rt.download_slots->try_acquire();
  auto p2 = rt.download_slots->try_acquire();
  auto p3 = rt.download_slots->try_acquire();
  EXPECT_EQ(app_error_text(resume_download(rt, app, "x").error()),
            "下载失败: Download queue full, please retry later");
}

}  // namespace
}  // namespace brisel::queue
