// The one naming step that never replaces a file, through each of its ways: the no-replace
// rename, a link where the flag is refused, and an exclusive create of the name where links
// are refused too (the file renamed onto it, or copied into it where renames fail as well).
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/atomic_file.h"

namespace fs = std::filesystem;
using namespace brisel;

namespace {

// The ways of a file system, as its answers to the calls.
int refuse_flag(int, const char*, int, const char*, unsigned) {
  errno = EINVAL;
  return -1;
}
int flag_unknown(int, const char*, int, const char*, unsigned) {
  errno = ENOSYS;
  return -1;
}
int refuse_link(const char*, const char*) {
  errno = EPERM;
  return -1;
}
int link_unsupported(const char*, const char*) {
  errno = EOPNOTSUPP;
  return -1;
}
int refuse_rename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}
int real_renameat2(int a, const char* b, int c, const char* d, unsigned f) {
  return ::renameat2(a, b, c, d, f);
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

struct Way {
  const char* label;
  NamingCalls calls;
};

class NamingStep : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "brisel-naming-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_P(NamingStep, NamesTheFileAndLeavesNoOtherName) {
  const fs::path from = dir_ / "a.part", to = dir_ / "a.bin";
  write(from, "the downloaded bytes");
  ASSERT_EQ(rename_no_replace(from, to, GetParam().calls), 0);
  EXPECT_EQ(read(to), "the downloaded bytes");
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_P(NamingStep, AFileAtTheTargetStaysAndSoDoesThePartial) {
  const fs::path from = dir_ / "a.part", to = dir_ / "a.bin";
  write(from, "the downloaded bytes");
  write(to, "someone else's file");
  EXPECT_EQ(rename_no_replace(from, to, GetParam().calls), EEXIST);
  EXPECT_EQ(read(to), "someone else's file");
  EXPECT_EQ(read(from), "the downloaded bytes");
}

TEST_P(NamingStep, ANamingStoppedAfterItsLinkIsFinished) {
  // Killed between the link and the unlink: both names lead to the downloaded bytes.
  const fs::path from = dir_ / "a.part", to = dir_ / "a.bin";
  write(from, "the downloaded bytes");
  ASSERT_EQ(::link(from.c_str(), to.c_str()), 0);
  ASSERT_EQ(rename_no_replace(from, to, GetParam().calls), 0);
  EXPECT_EQ(read(to), "the downloaded bytes");
  EXPECT_FALSE(fs::exists(from));
}

TEST_P(NamingStep, ALinkAtTheTargetIsNotFollowedNorReplaced) {
  const fs::path from = dir_ / "a.part", to = dir_ / "a.bin";
  write(from, "the downloaded bytes");
  fs::create_symlink(dir_ / "nowhere", to);
  EXPECT_EQ(rename_no_replace(from, to, GetParam().calls), EEXIST);
  EXPECT_TRUE(fs::is_symlink(to));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(read(from), "the downloaded bytes");
}

TEST_P(NamingStep, AMissingFolderIsTheSystemsError) {
  const fs::path from = dir_ / "a.part";
  write(from, "x");
  EXPECT_EQ(rename_no_replace(from, dir_ / "gone" / "a.bin", GetParam().calls), ENOENT);
  EXPECT_TRUE(fs::exists(from));
}

INSTANTIATE_TEST_SUITE_P(
    EachWay, NamingStep,
    ::testing::Values(Way{"plain", system_naming_calls()},
                      Way{"flag_refused_link", {refuse_flag, ::link, ::rename}},
                      Way{"flag_unknown_link", {flag_unknown, ::link, ::rename}},
                      Way{"no_links_rename_onto_own_file", {refuse_flag, refuse_link, ::rename}},
                      Way{"links_unsupported_rename_onto_own_file",
                          {refuse_flag, link_unsupported, ::rename}},
                      Way{"no_links_no_rename_copy", {refuse_flag, refuse_link, refuse_rename}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(NamingStepErrors, AnotherFailureOfTheRenameIsNotTakenForARefusedFlag) {
  // Only a refused flag leads to the other ways: any other error is the answer.
  std::string tmpl = (fs::temp_directory_path() / "brisel-naming-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  write(dir / "a.part", "x");
  const NamingCalls calls{real_renameat2, refuse_link, refuse_rename};
  EXPECT_EQ(rename_no_replace(dir / "missing.part", dir / "a.bin", calls), ENOENT);
  EXPECT_FALSE(fs::exists(dir / "a.bin"));
  fs::remove_all(dir);
}

}  // namespace
