// A failed run's files taken over by a new task, a side file whose folder moved, and a move
// across disks: what each keeps when it cannot be done.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "files/move_across.h"
#include "files/unique_fd.h"
#include "models/part_meta.h"
#include "models/side_file_lock.h"
#include "queue/failed_task_files.h"
#include "queue/side_file_check.h"
#include "queue/task_id.h"

namespace brisel::queue {
namespace {

namespace fs = std::filesystem;

class MovedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brisel-moved-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  PartMeta meta_in(const fs::path& folder, const std::string& id, uint64_t bytes) const {
    PartMeta m;
    m.downloaded_bytes = bytes;
    m.total_size = 100;
    m.final_path = (folder / "f.bin").string();
    m.part_path = part_path_for(folder, id).string();
    m.repo_id = "o/r";
    m.filename = "f.bin";
    return m;
  }

  fs::path dir_;
};

TEST_F(MovedFilesTest, AMovedSideFileTakesTheRecordedPartialOnlyWhenNoSideFileStandsForIt) {
  // The side file lies in now/ and was written in was/; no partial file lies beside it.
  enum Other { None, SideFile, Held };
  const struct {
    const char* label;
    Other other;  // what stands for the partial file at the recorded path
    bool refused;
    uint64_t bytes;
  } cases[] = {
      {"nothing: it is this download's", None, false, 10},
      {"its own side file: a download paused there", SideFile, false, 0},
      {"its side file's name held: a download running", Held, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path was = dir_ / "was", now = dir_ / "now";
    fs::remove_all(was);
    fs::remove_all(now);
    fs::create_directories(was);
    fs::create_directories(now);
    const std::string id = new_task_id();
    const PartMeta m = meta_in(was, id, 10);
    write(now / "moved.part.meta", part_meta_text(m));
    write(m.part_path, std::string(10, 'x'));
    std::optional<SideFileLock> held;
    if (c.other == SideFile) write(m.part_path + ".meta", part_meta_text(m));
    if (c.other == Held) held = SideFileLock::take(m.part_path + ".meta");
    auto checked = check_side_file(now / "moved.part.meta", {});
    if (c.refused) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().fault, SideFileFault::InUse);
      continue;
    }
    ASSERT_TRUE(checked) << checked.error().detail;
    EXPECT_EQ(checked->valid_bytes, c.bytes);
    EXPECT_EQ(checked->part_missing, c.bytes == 0);
    EXPECT_EQ(checked->meta.final_path, (now / "f.bin").string());
  }
}

TEST_F(MovedFilesTest, ATakeOverUsesTheNewDigestAndKeepsTheFilesWhenItCannotMove) {
  const std::string old_id = new_task_id(), repo = "o/r", name = "f.bin";
  const fs::path final_path = dir_ / name;
  const std::optional<std::string> sha = std::string(64, 'a');
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "the new side file cannot be written" : "taken over");
    PartMeta m = meta_in(dir_, old_id, 10);
    write(meta_path_for(dir_, old_id), part_meta_text(m));
    write(m.part_path, std::string(10, 'x'));
    const std::string id = new_task_id();
    const fs::path part_dir = fails ? dir_ / "not-there" : dir_;
    const uint64_t taken = take_over_or_remove({old_id, dir_}, {.id = id,
                                                                .repo_id = repo,
                                                                .filename = name,
                                                                .size = 100,
                                                                .sha256 = sha,
                                                                .final_path = final_path,
                                                                .part_dir = part_dir});
    if (fails) {
      EXPECT_EQ(taken, 0u);
      EXPECT_TRUE(fs::exists(m.part_path));
      EXPECT_TRUE(fs::exists(meta_path_for(dir_, old_id)));
      continue;
    }
    EXPECT_EQ(taken, 10u);
    auto loaded = load_part_meta(dir_, id);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->sha256_expected, sha);
    EXPECT_EQ(fs::file_size(part_path_for(dir_, id)), 10u);
  }
}

TEST_F(MovedFilesTest, AMoveWhoseCopyIsNotTheSourcesLengthFailsAndLeavesNothing) {
  // A file whose length the kernel does not know ahead: what is copied is not what was stat'ed.
  EXPECT_EQ(move_across("/proc/self/status", dir_ / "to").error, std::errc::io_error);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(MovedFilesTest, OnlyACopyNoMoveIsMakingIsSwept) {
  const fs::path left = dir_ / (std::string(kCopyPrefix) + "aaaaaa");
  const fs::path making = dir_ / (std::string(kCopyPrefix) + "bbbbbb");
  write(left, "x");
  write(making, "x");
  UniqueFd fd(::open(making.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(fd.get(), LOCK_EX), 0);
  remove_abandoned_copy(left);
  remove_abandoned_copy(making);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(making));
}

}  // namespace
}  // namespace brisel::queue
