#include <gtest/gtest.h>

#include <memory>

#include <curl/curl.h>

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

// libcurl's own reading of a request address (the text it is handed as CURLOPT_URL): its host,
// or "" when it refuses the address.
std::string curl_host(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  char* host = nullptr;
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
    return "";
  std::string out = host;
  curl_free(host);
  return out;
}

// A base address (a mirror's, the configured hub's) as the listing and the downloads read it:
// the host the program takes it for (the token's origin, the texts) is the host libcurl
// connects to. The authority ends at the first "/", "\", "?" or "#"; its last "@" ends the
// userinfo; a raw "/", "?" or "#" in a password is not guessed at.
TEST(NetUrl, ABaseAddressNamesTheHostLibcurlConnectsTo) {
  struct Case {
    const char* base;
    const char* host;  // "" : the address is refused, nothing is sent
    const char* shown;
  } cases[] = {
      {"http://127.0.0.1:5/x@127.0.0.2:6", "127.0.0.1",
       "http://127.0.0.1:5/x@127.0.0.2:6/o/r/resolve/main/"},
      {"http://user@h.example", "h.example", "http://h.example/o/r/resolve/main/"},
      {"http://user:pw@h.example:8/hf", "h.example", "http://h.example:8/hf/o/r/resolve/main/"},
      {"http://user:@h.example", "h.example", "http://h.example/o/r/resolve/main/"},
      {"http://u:p%40w@h.example", "h.example", "http://h.example/o/r/resolve/main/"},
      {"http://u%2Fx:p%2Fw@h.example", "h.example", "http://h.example/o/r/resolve/main/"},
      {"http://u:p@ss@h.example/hf", "h.example", "http://h.example/hf/o/r/resolve/main/"},
      {"http://a@b:p@w@h.example/x?y@z", "h.example", "http://h.example/x?y@z/o/r/resolve/main/"},
      {"http://[::1]:8/x", "[::1]", "http://[::1]:8/x/o/r/resolve/main/"},
      {"http://u:p@[::1]:8", "[::1]", "http://[::1]:8/o/r/resolve/main/"},
      {"http://h.example\\x@evil.example/", "h.example",
       "http://h.example/x@evil.example//o/r/resolve/main/"},
      {"http:\\\\h.example\\hf", "h.example", "http://h.example/hf/o/r/resolve/main/"},
      {"http://h.example?x@evil.example", "h.example",
       "http://h.example/?x@evil.example/o/r/resolve/main/"},
      {"http://user:SEC#RET@127.0.0.1:9", "", "(an address that cannot be read)"},
      {"http://u:a/b?c@h.example/hf", "", "(an address that cannot be read)"},
      {"hf-mirror.com/x", "", "hf-mirror.com/x/o/r/resolve/main/"},
      {"u:p@hf-mirror.com", "", "(an address that cannot be read)"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(c.base) + "/o/r/resolve/main/";
    auto url = normalize_url(text);
    auto origin = url_origin(text);
    if (!*c.host) {
      EXPECT_FALSE(url) << c.base;
      EXPECT_FALSE(origin) << c.base;
    } else {
      ASSERT_TRUE(url && origin) << c.base;
      EXPECT_EQ(curl_host(*url), c.host) << c.base;
      std::string believed =
          origin->host.find(':') != std::string::npos ? "[" + origin->host + "]" : origin->host;
      EXPECT_EQ(believed, c.host) << c.base;
    }
    EXPECT_EQ(without_userinfo(url ? *url : text), c.shown) << c.base;
  }
}

// No text shows a password: the userinfo goes from every address; what is not userinfo (an "@"
// in the path or query) stays.
TEST(NetUrl, AddressesInTextsLoseTheirUserinfo) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://user:pass@127.0.0.1:9/o/r/resolve/main/f", "http://127.0.0.1:9/o/r/resolve/main/f"},
      {"https://tok@hub.example", "https://hub.example/"},
      {"HTTP://u:p@h.example#f@g", "http://h.example/"},
      {"//u:p@h.example/x", "(an address that cannot be read)"},
      {"http://h.example/a@b", "http://h.example/a@b"},
      {"http://h.example", "http://h.example"},
      {"/o/r/resolve/main/f", "/o/r/resolve/main/f"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(without_userinfo(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace brisel::net
