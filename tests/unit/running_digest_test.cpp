#include "engine/running_digest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/verify.h"
#include "support/sha256.h"

namespace brisel::engine {
namespace {

namespace fs = std::filesystem;

class RunningDigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = fs::temp_directory_path() /
           ("brisel-digest-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove(path);
  }
  void TearDown() override { fs::remove(path); }

  // Appends `n` bytes of a pattern that depends on `seed` and on the position.
  void append(size_t n, char seed) {
    std::ofstream f(path, std::ios::binary | std::ios::app);
    std::string block(n, '\0');
    for (size_t i = 0; i < n; ++i) block[i] = static_cast<char>(seed + (written + i) % 251);
    f.write(block.data(), static_cast<std::streamsize>(n));
    written += n;
  }
  std::string whole_file_digest() { return *sha256_of_file(path); }

  fs::path path;
  uint64_t written = 0;
};

TEST_F(RunningDigestTest, FollowsTheFileAsItGrowsWithAndWithoutItsHelper) {
  // 3 MiB in uneven writes: the helper thread starts once a mebibyte waits.
  for (size_t total : {size_t{5000}, size_t{3} << 20}) {
    fs::remove(path);
    written = 0;
    RunningDigest d(path, Executor::global());
    while (written < total) {
      append(std::min<size_t>(total - written, 70001), 'a');
      d.written_to(written);
    }
    auto got = d.finish();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, whole_file_digest()) << total;
  }
}

TEST_F(RunningDigestTest, APrefixOnDiskThenARestartForgetsWhatWasHashed) {
  append(2 << 20, 'x');  // a resumed file's first part
  RunningDigest d(path, Executor::global());
  d.written_to(written);
  // The server ignored the range: the file is truncated and written again, differently.
  d.restart();
  fs::resize_file(path, 0);
  written = 0;
  append(1 << 20, 'y');
  d.written_to(written);
  append(777, 'y');
  auto got = d.finish();  // the tail that was never announced is hashed too: the whole file
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, whole_file_digest());
}

TEST_F(RunningDigestTest, AFileThatShrankBeneathItIsHashedAgainOrReported) {
  append(3 << 20, 'z');
  {
    RunningDigest d(path, Executor::global());
    d.written_to(written);
    while (d.hashed() < written) std::this_thread::yield();
    fs::resize_file(path, 1000);  // shorter than what was hashed
    auto got = d.finish();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, whole_file_digest());
  }
  {
    RunningDigest d(path / "missing", Executor::global());
    EXPECT_FALSE(d.finish());
  }
}

}  // namespace
}  // namespace brisel::engine
