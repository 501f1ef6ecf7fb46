// The bounds that keep hostile input small: nesting depth, file size and kind, and folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "files/path_within.h"
#include "files/small_file.h"
#include "json/json_read.h"
#include "queue/task_id.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;

std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonNesting, RefusesTheFirstBracketPastTheLimit) {
  EXPECT_EQ(json_nesting_error(nested(128)), std::nullopt);
  EXPECT_EQ(json_nesting_error(nested(129)), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(json_nesting_error("{\"a\":\n  " + nested(128)),
            "recursion limit exceeded at line 2 column 130");
  // Depth goes back down: many shallow values in a row are fine.
  std::string wide;
  for (int i = 0; i < 1000; ++i) wide += nested(100);
  EXPECT_EQ(json_nesting_error(wide), std::nullopt);
  // Brackets inside strings, escaped quotes included, do not count.
  std::string quoted = "[\"" + std::string(200, '[') + "\\\"" + std::string(200, '{') + "\"]";
  EXPECT_EQ(json_nesting_error(quoted), std::nullopt);
  EXPECT_EQ(json_nesting_error(nested(3), 2), "recursion limit exceeded at line 1 column 3");
}

TEST(JsonNesting, TheStrictReaderHasTheSameLimit) {
  EXPECT_TRUE(parse_sorted_json(nested(128)));
  auto deep = parse_sorted_json(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");
}

class SmallFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("brisel-small-" + queue::new_task_id());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, size_t size) {
    fs::path p = dir_ / name;
    std::ofstream(p) << std::string(size, 'x');
    return p;
  }
  fs::path dir_;
};

TEST_F(SmallFile, ReadsRegularFilesUpToTheBoundOnly) {
  EXPECT_EQ(*read_small_file(write("exact", 100), 100), std::string(100, 'x'));
  EXPECT_EQ(*read_small_file(write("empty", 0), 100), "");
  EXPECT_EQ(read_small_file(write("over", 101), 100).error(), "larger than 100 bytes");
  // A FIFO nobody writes, a device without end, a folder: refused at once.
  fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& p : {fifo, fs::path("/dev/zero"), dir_})
    EXPECT_EQ(read_small_file(p, 100).error(), "not a regular file") << p;
  EXPECT_EQ(read_small_file(dir_ / "none", 100).error(), "No such file or directory (os error 2)");
}

TEST_F(SmallFile, PathWithinResolvesLinks) {
  fs::path save = dir_ / "save", outside = dir_ / "outside";
  fs::create_directories(save / "real");
  fs::create_directories(outside);
  fs::create_symlink(outside, save / "out");
  fs::create_symlink(save / "real", save / "in");
  fs::create_symlink(save, dir_ / "save-link");
  struct Case {
    fs::path path;
    bool within;
  };
  const Case cases[] = {
      {save, true},
      {save / "new" / "deeper", true},
      {save / "real", true},
      {save / "in" / "x", true},
      {save / "out", false},
      {save / "out" / "new" / "x", false},
      {save / "new" / ".." / ".." / "outside", false},
      {dir_ / "savex", false},  // a name that merely begins like the folder
      {dir_ / "save-link" / "real", true},
  };
  for (const Case& c : cases) EXPECT_EQ(path_within(save, c.path), c.within) << c.path;
  // The folder itself may be reached through a link.
  EXPECT_TRUE(path_within(dir_ / "save-link", save / "real"));
}

TEST(TaskId, FormOfOurIds) {
  EXPECT_TRUE(queue::is_task_id(queue::new_task_id()));
  for (const char* bad :
       {"", "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0", "0A0A0A0A-0a0a-4a0a-8a0a-0a0a0a0a0a0a",
        "0a0a0a0a00a0a-4a0a-8a0a-0a0a0a0a0a0a", "../../../../../../../../etc/pass"})
    EXPECT_FALSE(queue::is_task_id(bad)) << bad;
}

}  // namespace
}  // namespace brisel
