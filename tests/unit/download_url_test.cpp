#include "downloader/request_url.h"

#include <gtest/gtest.h>

#include "net/url.h"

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

// A name of plain segments is appended to the parsed prefix without parsing it again: the
// address must be the one the full resolution gives, already normal, with the origin given.
TEST(DownloadUrl, TheShortWayForPlainNamesGivesTheFullResolutionsAddress) {
  const char* bases[] = {"http://127.0.0.1:8080", "http://m.local/", "HTTPS://Hub.Example:443/m",
                         "http://h.local/?q=1", "http://h.local/#x"};
  const char* names[] = {"model.safetensors",
                         "small/0.bin",
                         "a-b_c~d.e/F9",
                         "dir/",
                         ".hidden",
                         "a..b",
                         "x/./y",
                         "a//b",
                         "./a",
                         "../a",
                         "a/..",
                         "a b",
                         "a%20b",
                         "a+b"};
  for (const char* base : bases) {
    auto prefix = net::normalize_url(std::string(base) + "/o/r/resolve/main/");
    ASSERT_TRUE(prefix) << base;
    for (const char* name : names) {
      RequestTarget t = request_target(base, "o/r", name);
      EXPECT_EQ(t.url, build_request_url(base, "o/r", name));
      if (!t.origin) continue;
      auto full = net::resolve_url(*prefix, name);
      ASSERT_TRUE(full) << base << " " << name;
      EXPECT_EQ(t.url, *full) << base << " " << name;
      auto again = net::normalize_url(t.url);
      ASSERT_TRUE(again) << t.url;
      EXPECT_EQ(*again, t.url);
      auto origin = net::url_origin(t.url);
      ASSERT_TRUE(origin) << t.url;
      EXPECT_EQ(*origin, *t.origin) << t.url;
    }
  }
}

}  // namespace
}  // namespace brisel::downloader
