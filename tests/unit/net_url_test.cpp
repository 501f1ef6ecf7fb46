#include <gtest/gtest.h>

#include "net/url.h"
#include "net/url_text.h"

namespace brisel::net {
namespace {

TEST(NetUrl, ResolvesFileNamesAgainstTheResolveAddress) {
  const std::string base = "https://hub.example/org/repo/resolve/main/";
  struct Case {
    const char* reference;
    const char* expected;
  } cases[] = {
      {"model.safetensors", "https://hub.example/org/repo/resolve/main/model.safetensors"},
      {"sub dir/a b.txt", "https://hub.example/org/repo/resolve/main/sub%20dir/a%20b.txt"},
      {"x?y=1 2", "https://hub.example/org/repo/resolve/main/x?y=1%202"},
      {"x#frag ment", "https://hub.example/org/repo/resolve/main/x"},
      {"x?q#f", "https://hub.example/org/repo/resolve/main/x?q"},
      {"/other/path.bin", "https://hub.example/other/path.bin"},
      {"../up.bin", "https://hub.example/org/repo/resolve/up.bin"},
      {"a/../../b.bin", "https://hub.example/org/repo/resolve/b.bin"},
      {"模型.bin", "https://hub.example/org/repo/resolve/main/%E6%A8%A1%E5%9E%8B.bin"},
      {"q\"<>`{}.txt", "https://hub.example/org/repo/resolve/main/q%22%3C%3E%60%7B%7D.txt"},
      {"100%25.txt", "https://hub.example/org/repo/resolve/main/100%25.txt"},
      {"win\\path.txt", "https://hub.example/org/repo/resolve/main/win/path.txt"},
      {"  padded.txt \n", "https://hub.example/org/repo/resolve/main/padded.txt"},
      {"", "https://hub.example/org/repo/resolve/main/"},
      {"//cdn.example/f", "https://cdn.example/f"},
      {"http://elsewhere.example/g", "http://elsewhere.example/g"},
  };
  for (const auto& c : cases) {
    auto r = resolve_url(base, c.reference);
    ASSERT_TRUE(r) << c.reference << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.reference;
  }
}

TEST(NetUrl, KeepsAnEmptySegmentFromAMirrorEndingInSlash) {
  auto r = resolve_url("https://mirror.example//org/repo/resolve/main/", "f.bin");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "https://mirror.example//org/repo/resolve/main/f.bin");
}

TEST(NetUrl, RefusesBasesWithoutSchemeAndUnknownSchemes) {
  for (const char* base : {"", "/org/repo/resolve/main/", "hf-mirror.com/org/repo/resolve/main/"})
    EXPECT_FALSE(resolve_url(base, "f.bin")) << base;
  EXPECT_FALSE(resolve_url("https://hub.example/a/", "a:b.txt"));
  EXPECT_FALSE(normalize_url("http://"));
  EXPECT_FALSE(normalize_url("http://exa mple.com/"));
}

TEST(NetUrl, NormalisesAbsoluteAddresses) {
  auto r = normalize_url("HTTP://hub.example/a b/../c?d e#f");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "http://hub.example/c?d%20e");
  auto o = url_origin("https://[::1]:8443/x");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->scheme, "https");
  EXPECT_EQ(o->host, "::1");
  EXPECT_EQ(o->port, 8443);
  o = url_origin("http://Hub.Example/");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->host, "hub.example");
  EXPECT_EQ(o->port, 80);
}

// No text shows a password: the userinfo goes from every address, parsed or not; what is not
// userinfo (an "@" in the path, query or fragment) stays.
TEST(NetUrl, AddressesInTextsLoseTheirUserinfo) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://user:pass@127.0.0.1:9/o/r/resolve/main/f", "http://127.0.0.1:9/o/r/resolve/main/f"},
      {"https://tok@hub.example", "https://hub.example"},
      {"http://a@b:p@w@h.example/x?y@z", "http://h.example/x?y@z"},
      {"HTTP://u:p@h.example#f@g", "HTTP://h.example#f@g"},
      {"//u:p@h.example/x", "//h.example/x"},
      {"u:p@h.example/o/r", "h.example/o/r"},
      {"http://h.example/a@b", "http://h.example/a@b"},
      {"http://h.example", "http://h.example"},
      {"/o/r/resolve/main/f@x", "/o/r/resolve/main/f@x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(without_userinfo(c.url), c.shown) << c.url;

  // A base address's password with a raw "#", "?", "/" or "@": escaped, the request goes to
  // the host after the last "@", and the request's text shows that host and no password.
  struct BaseCase {
    const char* base;
    const char* requested;
    const char* shown;
  } bases[] = {
      {"http://user:SEC#RET@127.0.0.1:9", "http://user:SEC%23RET@127.0.0.1:9",
       "http://127.0.0.1:9/o/r"},
      {"http://u:a/b?c@h.example/hf", "http://u:a%2Fb%3Fc@h.example/hf", "http://h.example/hf/o/r"},
      {"u:p@w#x@h.example", "u:p%40w%23x@h.example", "h.example/o/r"},
      {"https://u:p%23q é@h.example", "https://u:p%23q%20%C3%A9@h.example",
       "https://h.example/o/r"},
      {"http://h.example/hf", "http://h.example/hf", "http://h.example/hf/o/r"},
  };
  for (const auto& c : bases) {
    const std::string requested = with_userinfo_escaped(c.base);
    EXPECT_EQ(requested, c.requested) << c.base;
    EXPECT_EQ(without_userinfo(requested + "/o/r"), c.shown) << c.base;
  }
}

}  // namespace
}  // namespace brisel::net
