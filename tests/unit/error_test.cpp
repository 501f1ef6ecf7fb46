/*
 * Tests AppError's text forms. It checks the display prefix each kind puts before its detail, the
 * debug form that escapes the detail, and how JSON, I/O and HTTP errors are turned into kinds and
 * details.
 */
#include "base/app_error.h"

#include <gtest/gtest.h>

namespace brisel {
namespace {

TEST(AppError, DisplayTextPerKind) {
  struct Case {
    AppError e;
    const char* text;
  } cases[] = {
      {AppError::network(""), "网络错误: "},
      {AppError::io("disk"), "IO 错误: disk"},
      {AppError::validation("v"), "验证错误: v"},
      {AppError::repo_not_found("r"), "仓库未找到: r"},
      {AppError::rate_limited("x"), "请求被限速: x"},
      {AppError::download_failed("d"), "下载失败: d"},
      {AppError::task_not_found("Task 'a' not found"), "任务未找到: Task 'a' not found"},
      {AppError::checksum_mismatch("c"), "校验和不匹配: c"},
      {AppError::file_already_exists("m.gguf"), "文件已存在: m.gguf"},
  };
  // Display text is the kind's prefix, a colon and a space, then the detail as given.
  for (auto& c : cases) EXPECT_EQ(app_error_text(c.e), c.text);
}

TEST(AppError, DebugFormEscapesDetail) {
  std::string out;
  app_error_debug(AppError::io("say \"hi\"\\\n\x01"), out);
  EXPECT_EQ(out, R"(Io("say \"hi\"\\\n\u{1}"))");
}

TEST(AppError, Conversions) {
  EXPECT_EQ(json_error_to_text({"trailing characters", 3, 7}),
            AppError::network("trailing characters at line 3 column 7"));
  EXPECT_EQ(json_error_to_text({"key must be a string", std::nullopt, std::nullopt}),
            AppError::network("key must be a string"));
  auto io = io_error_to_text(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(io.kind, ErrorKind::Io);
  // The I/O detail is the OS message followed by the errno value, here 2 for a missing file.
  EXPECT_EQ(io.detail, "No such file or directory (os error 2)");
  EXPECT_EQ(http_error_to_text("timed out").kind, ErrorKind::Network);
}

}  // namespace
}  // namespace brisel
