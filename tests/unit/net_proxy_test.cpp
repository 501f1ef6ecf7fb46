#include <gtest/gtest.h>

#include <map>

#include "net/http_client.h"
#include "net/no_proxy.h"
#include "net/proxy_select.h"

namespace brisel::net {
namespace {

TEST(NetNoProxy, MatchesLikeCurl) {
  struct Case {
    const char* list;
    const char* host;
    bool excluded;
  } cases[] = {
      {"*", "anything.example", true},
      {"example.com", "example.com", true},
      {"example.com", "cdn.example.com", true},
      {".example.com", "cdn.example.com", true},
      {"*.example.com", "cdn.example.com", true},
      {"example.com", "badexample.com", false},
      {"example.com", "example.org", false},
      {"EXAMPLE.com.", "Example.COM", true},
      {"a.test, b.test ,c.test", "b.test", true},
      {"a.test b.test", "b.test", true},
      {"", "example.com", false},
      {",,", "example.com", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.0/8", "127.4.5.6", true},
      {"10.0.0.0/8", "127.0.0.1", false},
      {"192.168.1.0/33", "192.168.1.1", false},
      {"::1", "::1", true},
      {"[::1]", "::1", true},
      {"fd00::/8", "fd12::1", true},
      {"127.0.0.1", "::1", false},
      {"127.0.0.1", "localhost", false},
      {"localhost", "localhost", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(no_proxy_matches(c.list, c.host), c.excluded) << c.list << " / " << c.host;
}

EnvProxies env_of(std::map<std::string, std::string> vars) {
  return read_env_proxies([vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

TEST(NetProxyChoice, ReadsTheEnvironmentInBothCasesLowerCaseFirst) {
  auto e = env_of({{"HTTP_PROXY", "http://upper:1"},
                   {"HTTPS_PROXY", "http://upper:2"},
                   {"https_proxy", "http://lower:2"},
                   {"ALL_PROXY", ""},
                   {"all_proxy", "socks5://lower:3"},
                   {"NO_PROXY", "upper.test"}});
  EXPECT_EQ(e.http, "http://upper:1");
  EXPECT_EQ(e.https, "http://lower:2");
  EXPECT_EQ(e.all, "socks5://lower:3");
  EXPECT_EQ(e.no_proxy, "upper.test");
  // An empty lower-case value counts as unset.
  e = env_of({{"http_proxy", ""}, {"HTTP_PROXY", "http://upper:1"}});
  EXPECT_EQ(e.http, "http://upper:1");
}

TEST(NetProxyChoice, EnvironmentServesWhenNothingIsConfigured) {
  auto e = env_of(
      {{"HTTP_PROXY", "http://h:1"}, {"ALL_PROXY", "socks5://s:2"}, {"NO_PROXY", "skip.test"}});
  EXPECT_EQ(choose_proxy({}, e, "http", "a.test"), "http://h:1");
  EXPECT_EQ(choose_proxy({}, e, "https", "a.test"), "socks5://s:2");
  EXPECT_EQ(choose_proxy({}, e, "http", "skip.test"), std::nullopt);
  EXPECT_EQ(choose_proxy({}, e, "https", "www.skip.test"), std::nullopt);
  EXPECT_EQ(choose_proxy({}, EnvProxies{}, "http", "a.test"), std::nullopt);
}

TEST(NetProxyChoice, ConfiguredListGoesInOrderAndSwitchesTheEnvironmentOff) {
  auto e = env_of({{"HTTP_PROXY", "http://env:1"}, {"ALL_PROXY", "http://env:2"}});
  std::vector<Proxy> list = {
      {ProxyScope::Http, "http://h:1", std::nullopt},
      {ProxyScope::Https, "http://s:2", std::string("direct.test, 10.0.0.0/8")},
      {ProxyScope::All, "socks5://all:3", std::string("direct.test")},
  };
  EXPECT_EQ(choose_proxy(list, e, "http", "a.test"), "http://h:1");
  EXPECT_EQ(choose_proxy(list, e, "https", "a.test"), "http://s:2");
  // Excluded from the HTTPS proxy only: the next proxy in order takes it.
  EXPECT_EQ(choose_proxy(list, e, "https", "10.1.2.3"), "socks5://all:3");
  // Excluded from every proxy that covers it: direct, the environment is not consulted.
  EXPECT_EQ(choose_proxy(list, e, "https", "cdn.direct.test"), std::nullopt);
  std::vector<Proxy> https_only = {{ProxyScope::Https, "http://s:2", std::nullopt}};
  EXPECT_EQ(choose_proxy(https_only, e, "http", "a.test"), std::nullopt);
}

TEST(NetProxyChoice, ChecksProxyAddresses) {
  for (const char* ok : {"http://127.0.0.1:3128", "https://proxy.example", "socks5://[::1]:1080",
                         "socks5h://user:pw@proxy.example:1080", "socks4://p:1", "http://HTTP://x"})
    EXPECT_EQ(check_proxy_url(ok), std::nullopt) << ok;
  for (const char* bad : {"http://", "socks5://", "http:// spaced", "ftp://proxy.example",
                          "http://p:99999", "127.0.0.1:3128", ""}) {
    auto text = check_proxy_url(bad);
    ASSERT_TRUE(text.has_value()) << bad;
    EXPECT_NE(text->find("invalid proxy address"), std::string::npos) << *text;
  }
  ClientOptions o;
  o.proxies.push_back({ProxyScope::All, "http://", std::nullopt});
  EXPECT_FALSE(HttpClient::build(o));
}

}  // namespace
}  // namespace brisel::net
