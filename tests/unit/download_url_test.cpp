#include "downloader/request_url.h"

#include <gtest/gtest.h>

namespace brisel::downloader {
namespace {

TEST(DownloadUrl, FileNamesResolveAsABrowserWould) {
  const std::string base = "http://127.0.0.1:8080";
  struct Case {
    const char* file;
    const char* url;
  } cases[] = {
      {"model.safetensors", "http://127.0.0.1:8080/o/r/resolve/main/model.safetensors"},
      {"dir/a b.gguf", "http://127.0.0.1:8080/o/r/resolve/main/dir/a%20b.gguf"},
      {"q?x=1 2", "http://127.0.0.1:8080/o/r/resolve/main/q?x=1%202"},
      {"f#frag", "http://127.0.0.1:8080/o/r/resolve/main/f"},
      {"/top.bin", "http://127.0.0.1:8080/top.bin"},
      {"../x.bin", "http://127.0.0.1:8080/o/r/resolve/x.bin"},
      {"a/../../b.bin", "http://127.0.0.1:8080/o/r/resolve/b.bin"},
      {"\xC3\xA9.bin", "http://127.0.0.1:8080/o/r/resolve/main/%C3%A9.bin"},
      {"a\\b.bin", "http://127.0.0.1:8080/o/r/resolve/main/a/b.bin"},
      {"x<y>\"`{}", "http://127.0.0.1:8080/o/r/resolve/main/x%3Cy%3E%22%60%7B%7D"},
  };
  for (auto& c : cases) EXPECT_EQ(build_request_url(base, "o/r", c.file), c.url) << c.file;
}

TEST(DownloadUrl, BasesThatDoNotParseAndForeignOriginsFallBackToPlainText) {
  // A mirror ending in "/" keeps its empty segment.
  EXPECT_EQ(build_request_url("http://m.local/", "o/r", "f"), "http://m.local//o/r/resolve/main/f");
  EXPECT_EQ(build_request_url("m.local", "o/r", "f"), "m.local/o/r/resolve/main/f");
  EXPECT_EQ(build_request_url("", "o/r", "f"), "/o/r/resolve/main/f");
  // A file name must not move the request (and its token) to another host.
  EXPECT_EQ(build_request_url("http://h.local", "o/r", "//evil.example/x"),
            "http://h.local/o/r/resolve/main///evil.example/x");
  EXPECT_EQ(build_request_url("http://h.local", "o/r", "http://evil.example/x"),
            "http://h.local/o/r/resolve/main/http://evil.example/x");
}

}  // namespace
}  // namespace brisel::downloader
