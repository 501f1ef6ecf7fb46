#include <gtest/gtest.h>

#include <map>

#include "net/http_client.h"
#include "net/no_proxy.h"
#include "net/proxy_address.h"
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

// The address chosen, or "" for none.
std::string chosen(const std::vector<Proxy>& list, const EnvProxies& e, std::string_view scheme,
                   std::string_view host) {
  auto c = choose_proxy(list, e, scheme, host);
  return c ? c->address : "";
}

TEST(NetProxyChoice, EnvironmentServesWhenNothingIsConfigured) {
  auto e = env_of(
      {{"HTTP_PROXY", "http://h:1"}, {"all_proxy", "socks5://s:2"}, {"NO_PROXY", "skip.test"}});
  EXPECT_EQ(chosen({}, e, "http", "a.test"), "http://h:1");
  EXPECT_EQ(chosen({}, e, "https", "a.test"), "socks5://s:2");
  // The variable it came from goes with it, in the case it was written.
  EXPECT_EQ(choose_proxy({}, e, "http", "a.test")->from, "HTTP_PROXY");
  EXPECT_EQ(choose_proxy({}, e, "https", "a.test")->from, "all_proxy");
  EXPECT_EQ(chosen({}, e, "http", "skip.test"), "");
  EXPECT_EQ(chosen({}, e, "https", "www.skip.test"), "");
  EXPECT_EQ(chosen({}, EnvProxies{}, "http", "a.test"), "");
}

TEST(NetProxyChoice, ConfiguredListGoesInOrderAndSwitchesTheEnvironmentOff) {
  auto e = env_of({{"HTTP_PROXY", "http://env:1"}, {"ALL_PROXY", "http://env:2"}});
  std::vector<Proxy> list = {
      {ProxyScope::Http, "http://h:1", std::nullopt},
      {ProxyScope::Https, "http://s:2", std::string("direct.test, 10.0.0.0/8")},
      {ProxyScope::All, "socks5://all:3", std::string("direct.test")},
  };
  EXPECT_EQ(chosen(list, e, "http", "a.test"), "http://h:1");
  EXPECT_EQ(choose_proxy(list, e, "http", "a.test")->from, "");
  EXPECT_EQ(chosen(list, e, "https", "a.test"), "http://s:2");
  // Excluded from the HTTPS proxy only: the next proxy in order takes it.
  EXPECT_EQ(chosen(list, e, "https", "10.1.2.3"), "socks5://all:3");
  // Excluded from every proxy that covers it: direct, the environment is not consulted.
  EXPECT_EQ(chosen(list, e, "https", "cdn.direct.test"), "");
  std::vector<Proxy> https_only = {{ProxyScope::Https, "http://s:2", std::nullopt}};
  EXPECT_EQ(chosen(https_only, e, "http", "a.test"), "");
}

// A proxy address is read once into the parts libcurl is given (the proxy as scheme, host and
// port; user and password apart), so the host named in texts is the host connected to. A raw
// "/", "?" or "#" in a password is refused, never guessed at; the last "@" ends the user part.
TEST(NetProxyAddress, ReadsThePartsLibcurlIsGiven) {
  struct Case {
    const char* text;
    const char* origin;  // "" : refused
    const char* user;
    const char* password;
  } cases[] = {
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128", nullptr, nullptr},
      {"http://pu:p%40ss%23w%3Frd@127.0.0.1:5", "http://127.0.0.1:5", "pu", "p@ss#w?rd"},
      {"http://pu:p@ss@127.0.0.1:5", "http://127.0.0.1:5", "pu", "p@ss"},
      {"socks5h://user:pw@proxy.example:1080/", "socks5h://proxy.example:1080", "user", "pw"},
      {"socks5://[::1]:1080", "socks5://[::1]:1080", nullptr, nullptr},
      {"HTTP://h:1", "http://h:1", nullptr, nullptr},
      {"https://proxy.example", "https://proxy.example:443", nullptr, nullptr},
      {"socks4://p", "socks4://p:1080", nullptr, nullptr},
      {"127.0.0.1:3128", "http://127.0.0.1:3128", nullptr, nullptr},
      {"u:%2F@h:2", "http://h:2", "u", "/"},
      {"SOCKS5H://127.0.0.4:1%5C@127.0.0.3:2", "socks5h://127.0.0.3:2", "127.0.0.4", "1\\"},
      {"http://127.0.0.4:1\\@127.0.0.3:2", "", nullptr, nullptr},
      {"http://pu:p@ss#w?rd@127.0.0.1:5", "", nullptr, nullptr},
      {"http://user:se/cret@127.0.0.1:3128", "", nullptr, nullptr},
      {"http://h:52o11", "", nullptr, nullptr},
      {"http://HTTP://x", "", nullptr, nullptr},
      {"http://h:0", "", nullptr, nullptr},
      {"http://", "", nullptr, nullptr},
      {"http:// spaced", "", nullptr, nullptr},
      {"ftp://proxy.example", "", nullptr, nullptr},
      {"", "", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto read = read_proxy_address(c.text);
    if (!*c.origin) {
      ASSERT_FALSE(read) << c.text;
      // The fault is named; nothing of the address (its password) is in the text.
      for (std::string_view secret : {"w?rd", "cret", "52o11"})
        EXPECT_EQ(read.error().find(secret), std::string::npos) << read.error();
      continue;
    }
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(read->origin(), c.origin) << c.text;
    EXPECT_EQ(shown_proxy(c.text), c.origin) << c.text;
    EXPECT_EQ(read->user, c.user ? std::optional<std::string>(c.user) : std::nullopt) << c.text;
    EXPECT_EQ(read->password, c.password ? std::optional<std::string>(c.password) : std::nullopt)
        << c.text;
  }
  EXPECT_EQ(shown_proxy("http://pu:p@ss#w?rd@127.0.0.1:5"),
            "(a proxy address that cannot be read)");
  EXPECT_EQ(shown_proxy("http://h:52o11"), "http://h:52o11");
  // A client with an unreadable proxy is built: its requests fail, naming the proxy.
  ClientOptions o;
  o.proxies.push_back({ProxyScope::All, "http://", std::nullopt});
  auto client = HttpClient::build(o);
  ASSERT_TRUE(client);
  auto r = client->send(Request::get("http://127.0.0.1:9/x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_connect());
  EXPECT_NE(r.error().text.find("the address of the proxy chosen for it cannot be read"),
            std::string::npos)
      << r.error().text;
}

}  // namespace
}  // namespace brisel::net
