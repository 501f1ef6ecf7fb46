#include "queue/file_owners.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "engine/task_table.h"
#include "files/folder_case.h"
#include "queue/pause_cancel.h"

namespace brisel::queue {
namespace {

namespace fs = std::filesystem;

using Ids = std::vector<std::string>;

TEST(HeldTargetsTest, OneTaskPerTargetAndPartialUntilReleased) {
  FileOwners held;
  EXPECT_EQ(held.hold_if_free("a", {"/d/x.bin", "/d/a.part"}), std::nullopt);
  // Another task for the same final path, or the same partial file: the holder is named and
  // nothing of the refused task is kept.
  EXPECT_EQ(held.hold_if_free("b", {"/d/x.bin", "/d/b.part"}), "a");
  EXPECT_EQ(held.hold_if_free("c", {"/d/y.bin", "/d/a.part"}), "a");
  EXPECT_EQ(held.find_partial("/d/b.part"), std::nullopt);
  EXPECT_EQ(held.target_of("c"), std::nullopt);
  // The holder itself may hold again (its keys are replaced, not added).
  EXPECT_EQ(held.hold_if_free("a", {"/d/z.bin", "/d/a.part"}), std::nullopt);
  EXPECT_EQ(held.find_target("/d/x.bin"), Ids{});
  EXPECT_EQ(held.find_target("/d/z.bin"), Ids{"a"});
  EXPECT_EQ(held.size(), 1u);

  held.release("a");
  held.release("never-held");
  EXPECT_EQ(held.size(), 0u);
  EXPECT_EQ(held.find_target("/d/z.bin"), Ids{});
  EXPECT_EQ(held.find_partial("/d/a.part"), std::nullopt);
  EXPECT_EQ(held.hold_if_free("b", {"/d/z.bin", "/d/b.part"}), std::nullopt);
}

TEST(HeldTargetsTest, TasksBroughtBackForOneFileAreAllFound) {
  FileOwners held;
  held.hold("twin-a", {"/d/t.bin", "/d/twin-a.part"});
  held.hold("twin-b", {"/d/t.bin", "/d/twin-b.part"});
  Ids both = held.find_target("/d/t.bin");
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (Ids{"twin-a", "twin-b"}));
  EXPECT_EQ(held.target_of("twin-b"), "/d/t.bin");
  // A new task for the file is refused while either holds it.
  EXPECT_TRUE(held.hold_if_free("new", {"/d/t.bin", "/d/new.part"}).has_value());
  held.release("twin-a");
  EXPECT_EQ(held.find_target("/d/t.bin"), Ids{"twin-b"});
  EXPECT_EQ(held.find_partial("/d/twin-b.part"), "twin-b");
  held.release("twin-b");
  EXPECT_EQ(held.hold_if_free("new", {"/d/t.bin", "/d/new.part"}), std::nullopt);
}

TEST(HeldTargetsTest, AKeyTakenOverByAnotherTaskOutlivesTheTaskBefore) {
  // The look-ups name their keys in the records of the tasks: a partial file's entry that
  // passed to another task must not be left naming the record of the one that goes.
  FileOwners held;
  held.hold("first", {"/downloads/p.bin", "/downloads/shared-partial-file.part"});
  held.hold("second", {"/downloads/q.bin", "/downloads/shared-partial-file.part"});
  EXPECT_EQ(held.find_partial("/downloads/shared-partial-file.part"), "second");
  EXPECT_FALSE(held.release("first"));  // "second" still holds files
  EXPECT_EQ(held.find_partial("/downloads/shared-partial-file.part"), "second");
  EXPECT_EQ(held.find_target("/downloads/p.bin"), Ids{});
  EXPECT_TRUE(held.release("second"));  // the last one
  EXPECT_EQ(held.find_partial("/downloads/shared-partial-file.part"), std::nullopt);
}

class HeldTargetsRuntimeTest : public testing::DownloadFixture {
 protected:
  HeldTargetsRuntimeTest() : DownloadFixture("brisel-held-") {}
  void add(const std::string& id, DownloadState st) {
    DownloadSession s;
    s.task.id = id;
    s.task.status = st;
    s.task.save_path = dir / (id + ".bin");
    s.part_dir = dir;
    rt.task_table->write()->insert_or_assign(id, std::move(s));
    rt.file_owners->hold(id, {id + ".bin", id + ".part"});
  }
  bool held(const std::string& id) { return rt.file_owners->target_of(id).has_value(); }
};

TEST_F(HeldTargetsRuntimeTest, AFinalStateLetsTheFilesGoAndNoOtherDoes) {
  using Cause = TransitionCause;
  add("done", DownloadState::verifying());
  add("failed", DownloadState::downloading());
  add("paused", DownloadState::downloading());
  add("idle", DownloadState::paused());
  ASSERT_TRUE(set_task_state(rt, "done", DownloadState::completed(), Cause::ChecksumPassed));
  ASSERT_TRUE(set_task_state(rt, "failed", DownloadState::failed("x"), Cause::DiskFull));
  ASSERT_TRUE(set_task_state(rt, "paused", DownloadState::paused(), Cause::UserPause));
  ASSERT_TRUE(cancel_download(rt, app, "idle"));  // a Paused task without a transfer
  EXPECT_FALSE(held("done"));
  EXPECT_FALSE(held("failed"));
  EXPECT_FALSE(held("idle"));
  EXPECT_TRUE(held("paused"));
  EXPECT_EQ(rt.file_owners->size(), 1u);
}

class FileKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brisel-keys-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "real" / "sub");
    fs::create_directory_symlink(dir_ / "real", dir_ / "ln");
    fs::create_directory_symlink("real/sub", dir_ / "rel");
    std::ofstream(dir_ / "real" / "file.bin") << "x";
    fs::create_symlink(dir_ / "real" / "file.bin", dir_ / "real" / "link.bin");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FileKeysTest, PathsOfOneFileShareTheirKey) {
  if (folder_case(dir_) != FolderCase::Sensitive) GTEST_SKIP() << dir_ << " ignores case";
  struct Case {
    const char* a;
    const char* b;
    bool one_file;
  };
  const Case cases[] = {
      {"real/a.bin", "real/./a.bin", true},
      {"real/a.bin", "real//a.bin", true},
      {"real/a.bin", "ln/a.bin", true},                        // a linked folder
      {"real/sub/a.bin", "ln/sub/a.bin", true},                // a link above the folder
      {"real/sub/a.bin", "rel/a.bin", true},                   // a relative link
      {"real/new/deeper/a.bin", "ln/new/deeper/a.bin", true},  // folders not made yet
      {"real/sub/../a.bin", "real/a.bin", true},
      // ".." after a link leaves the link's target, not the link.
      {"rel/../a.bin", "real/a.bin", true},
      {"rel/../a.bin", "a.bin", false},
      {"rel/../new/a.bin", "real/new/a.bin", true},
      {"real/new/../a.bin", "real/a.bin", true},  // ".." after a folder not made yet
      {"real/a.bin", "real/A.bin", false},        // case counts here
      {"real/a.bin", "real/sub/a.bin", false},
      {"real/a.bin", "realx/a.bin", false},
      // A link as the file's own name is a file of its own: the link is what is replaced.
      {"real/link.bin", "real/file.bin", false},
      // ".." beyond folders not made yet climbs from where they are made, as the kernel walks
      // the path once they are: "real/new/../../a.bin" is the a.bin beside "real".
      {"real/new/../../a.bin", "a.bin", true},
      {"real/new/../../a.bin", "real/a.bin", false},
      {"ln/new/../../a.bin", "a.bin", true},
      {"rel/new/../../a.bin", "real/a.bin", true},
      {"real/new/x/../../../a.bin", "a.bin", true},
      {"real/new/../../ln/a.bin", "real/a.bin", true},  // what the climb reaches is a link
  };
  for (const Case& c : cases) {
    FileKeys one, other;  // apart: nothing learnt from one path serves the other
    EXPECT_EQ(one.key_of(dir_ / c.a) == other.key_of(dir_ / c.b), c.one_file)
        << c.a << " beside " << c.b << ": " << one.key_of(dir_ / c.a) << " / "
        << other.key_of(dir_ / c.b);
  }
  // A relative path and its absolute form.
  const fs::path was = fs::current_path();
  fs::current_path(dir_);
  FileKeys keys;
  const std::string relative = keys.key_of("ln/a.bin");
  fs::current_path(was);
  EXPECT_EQ(relative, FileKeys().key_of(dir_ / "real" / "a.bin"));
  EXPECT_FALSE(FileKeys().folds_case(dir_ / "real" / "a.bin"));
}

TEST_F(FileKeysTest, AKeyIsWhatThePathNamesOnceItsFoldersAreMade) {
  if (folder_case(dir_) != FolderCase::Sensitive) GTEST_SKIP() << dir_ << " ignores case";
  // A batch keys its files before it makes their folders: the key must not change when they
  // are made, nor differ from that of the path the made folders give.
  const char* paths[] = {
      "real/new/a.bin",         "real/new/../a.bin",       "real/new/../../a.bin",
      "ln/n1/../../a.bin",      "rel/n2/../../a.bin",      "real/n3/x/../../../a.bin",
      "real/n4/../../ln/a.bin", "ln/n6/./../rel/../a.bin",
  };
  for (const char* p : paths) {
    const fs::path path = dir_ / p;
    const std::string before = FileKeys().key_of(path);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    ASSERT_FALSE(ec) << p << ": " << ec.message();
    std::ofstream(path) << "x";
    const std::string after = FileKeys().key_of(path);
    EXPECT_EQ(before, after) << p;
    // The file the kernel reaches by the path is the one the key names.
    EXPECT_EQ(after, FileKeys().key_of(fs::canonical(path))) << p;
    fs::remove(path);
  }
}

TEST(FoldCaseTest, NamesOneFolderIgnoringCaseTakesForOne) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"Model.GGUF", "model.gguf", true},
      {"Sub/X.bin", "sub/x.bin", true},
      {"ÄRGER.bin", "ärger.bin", true},
      {"\u00e9.bin", "e\u0301.bin", true},  // composed and decomposed
      {"Straße", "STRASSE", true},
      {"a.bin", "b.bin", false},
      {"a\xff.bin", "A\xff.BIN", true},  // not UTF-8: ASCII letters still fold
      {"a\xff.bin", "a\xfe.bin", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fold_case(c.a) == fold_case(c.b), c.same) << c.a << " beside " << c.b;
}

}  // namespace
}  // namespace brisel::queue
