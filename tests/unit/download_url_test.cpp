#include "engine/request_url.h"

#include <gtest/gtest.h>

#include "net/url.h"

namespace brisel::engine {
namespace {

// Every name the hub lists reaches it as itself: what a URL would read as a query, a fragment,
// a separator, an escape or a scheme is percent-encoded; dot segments and a leading "/" are
// still resolved (and the origin check below still holds).
TEST(DownloadUrl, EachSegmentOfTheFileNameIsPercentEncoded) {
  const std::string base = "http://127.0.0.1:8080";
  struct Case {
    const char* file;
    const char* url;
  } cases[] = {
      {"model.safetensors", "http://127.0.0.1:8080/o/r/resolve/main/model.safetensors"},
      {"dir/a b.gguf", "http://127.0.0.1:8080/o/r/resolve/main/dir/a%20b.gguf"},
      {"q?.bin", "http://127.0.0.1:8080/o/r/resolve/main/q%3F.bin"},
      {"q?x=1 2", "http://127.0.0.1:8080/o/r/resolve/main/q%3Fx=1%202"},
      {"f#frag", "http://127.0.0.1:8080/o/r/resolve/main/f%23frag"},
      {"trailing ", "http://127.0.0.1:8080/o/r/resolve/main/trailing%20"},
      {" lead/x", "http://127.0.0.1:8080/o/r/resolve/main/%20lead/x"},
      {"100%.bin", "http://127.0.0.1:8080/o/r/resolve/main/100%25.bin"},
      {"a%20b", "http://127.0.0.1:8080/o/r/resolve/main/a%2520b"},
      {"a:b.bin", "http://127.0.0.1:8080/o/r/resolve/main/a%3Ab.bin"},
      {"tab\tx", "http://127.0.0.1:8080/o/r/resolve/main/tab%09x"},
      {"v[1]|^.bin", "http://127.0.0.1:8080/o/r/resolve/main/v%5B1%5D%7C%5E.bin"},
      {"a+b=c,d;e@f!$&'()*", "http://127.0.0.1:8080/o/r/resolve/main/a+b=c,d;e@f!$&'()*"},
      {"/top.bin", "http://127.0.0.1:8080/top.bin"},
      {"../x.bin", "http://127.0.0.1:8080/o/r/resolve/x.bin"},
      {"a/../../b.bin", "http://127.0.0.1:8080/o/r/resolve/b.bin"},
      {"\xC3\xA9.bin", "http://127.0.0.1:8080/o/r/resolve/main/%C3%A9.bin"},
      {"a\\b.bin", "http://127.0.0.1:8080/o/r/resolve/main/a%5Cb.bin"},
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
  // A name that looks like an address stays a name.
  EXPECT_EQ(build_request_url("http://h.local", "o/r", "http://evil.example/x"),
            "http://h.local/o/r/resolve/main/http%3A//evil.example/x");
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
      auto full = net::resolve_url(*prefix, encode_file_path(name));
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
}  // namespace brisel::engine
