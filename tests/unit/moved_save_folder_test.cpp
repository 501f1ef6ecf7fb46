// A resumed run whose save folder moves while the server answers: the partial file is not
// opened again at the folder's path, whatever stands there now.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "download_fixture.h"
#include "engine/engine.h"
#include "models/part_meta.h"
#include "net_test_server.h"

namespace brisel::engine {
namespace {

namespace fs = std::filesystem;
using net::testing::Reply;
using net::testing::SeenRequest;
using net::testing::TestServer;

class MovedSaveFolderTest : public testing::DownloadFixture {
 protected:
  MovedSaveFolderTest() : DownloadFixture("brisel-moved-folder-") {}
  void SetUp() override {
    DownloadFixture::SetUp();
    moved = dir.string() + "-moved";
    std::ofstream(dir / "t.part") << "hello";
    PartMeta m;
    m.downloaded_bytes = 5;
    m.total_size = 10;
    m.final_path = (dir / "t.bin").string();
    m.part_path = (dir / "t.part").string();
    m.repo_id = "o/r";
    m.filename = "t.bin";
    ASSERT_TRUE(save_part_meta(dir, "t", m));
    DownloadSession s;
    s.task.id = "t";
    s.task.status = DownloadState::pending();
    rt.task_table->write()->insert_or_assign("t", std::move(s));
  }
  void TearDown() override {
    fs::remove_all(moved);
    DownloadFixture::TearDown();
  }

  RunInputs inputs(const std::string& base) {
    RunInputs in;
    in.app = app;
    in.task_id = "t";
    in.repo_id = "o/r";
    in.filename = "t.bin";
    in.part_dir = dir;
    in.final_path = dir / "t.bin";
    in.part_path = dir / "t.part";
    in.mirror_url = base;
    in.runtime = rt;
    in.slot = *rt.download_slots->try_acquire();
    in.expected_size = 10;
    in.retry_limit = 0;
    return in;
  }
  DownloadState status() { return rt.task_table->read()->at("t").task.status; }
  static std::string text_of(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // Resumes the task; the server moves the folder (`move`) before its answer's head goes out.
  void resume_while_answered(std::function<void()> move) {
    TestServer server([&](const SeenRequest&, Reply& r) {
      move();
      r.respond(206, "world", {{"Content-Range", "bytes 5-9/10"}});
    });
    run_download(inputs(server.base()));
    EXPECT_EQ(status(), DownloadState::failed("IO 错误: The save folder " + dir.string() +
                                              " was removed, renamed or replaced during the "
                                              "download"))
        << download_state_debug(status());
    EXPECT_EQ(server.requests().size(), 1u);
  }

  fs::path moved;
};

TEST_F(MovedSaveFolderTest, RemovedWhileTheServerAnswers) {
  resume_while_answered([this] { fs::remove_all(dir); });
}

TEST_F(MovedSaveFolderTest, ReplacedWhileTheServerAnswers) {
  resume_while_answered([this] {
    fs::rename(dir, moved);
    fs::create_directory(dir);
  });
  EXPECT_TRUE(fs::is_empty(dir)) << "a file went into the folder that took the save folder's place";
  EXPECT_EQ(text_of(moved / "t.part"), "hello");
}

}  // namespace
}  // namespace brisel::engine
