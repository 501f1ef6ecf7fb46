/*
 * Tests the proxy settings path from stored text to the HTTP client. normalize_proxy_url turns a
 * stored address and a default scheme into a URL. proxy_config_from_settings reads a ProxyConfig
 * from the settings file, and client_options_for turns that config into net::ClientOptions with
 * one proxy entry per usable field. swap_http_client and apply_proxy_settings replace the
 * DownloadRuntime's shared client, tagged by generation. The ProxyOptions fixture captures the
 * log, and warnings() pulls out the proxy configuration's WARN messages so each case can compare
 * them exactly and in order.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "commands/proxy_settings.h"
#include "commands/settings.h"
#include "settings_fixture.h"

namespace brisel {
namespace {

TEST(ProxyConfig, NormalizeProxyUrl) {
  struct Case {
    const char* stored;
    const char* scheme;
    const char* expected;
  };
  // A blank or empty text still yields the scheme plus "://", so an empty setting becomes an
  // address with no host rather than being dropped here.
  const Case cases[] = {
      {"127.0.0.1:8080", "http", "http://127.0.0.1:8080"},
      {"127.0.0.1:1080", "socks5", "socks5://127.0.0.1:1080"},
      {" https://proxy:443", "http", "https://proxy:443"},
      {"http://p:1\t\r\n ", "socks5", "http://p:1"},
      {"\xC2\xA0\xE3\x80\x80http://p:1\xE2\x80\xA8", "socks5", "http://p:1"},  // U+00A0, U+3000
      {"\xC2\x85p:1", "http", "http://p:1"},                                   // U+0085
      {"\xE2\x80\x8Bp:1", "http", "http://\xE2\x80\x8Bp:1"},  // U+200B is not white space
      {"socks5://p:1", "http", "socks5://p:1"},
      {"socks5h://p:1", "http", "socks5h://p:1"},
      // A scheme of its own is kept in any case, a known one or not (the reader names it).
      {"HTTP://p:1", "http", "HTTP://p:1"},
      {"Socks5://p:1", "socks5", "Socks5://p:1"},
      {"socks4://p:1", "socks5", "socks4://p:1"},
      {"ftp://p:1", "http", "ftp://p:1"},
      {"http:\\\\p", "socks5", "http:\\\\p"},
      // One slash is no scheme's: "https" is a host with a path.
      {"https:/p", "http", "http://https:/p"},
      {"p:1/x", "http", "http://p:1/x"},
      {"   ", "http", "http://"},
      {"", "socks5", "socks5://"},
  };
  // The stored text is streamed in quotes to name the failing case, because several cases expect
  // the same output.
  for (const auto& c : cases)
    EXPECT_EQ(normalize_proxy_url(c.stored, c.scheme), c.expected) << '"' << c.stored << '"';
}

// One expected entry of ClientOptions::proxies; no_proxy is nullopt when the config has no
// exclusions.
struct ExpectedProxy {
  net::ProxyScope scope;
  std::string url;
  std::optional<std::string> no_proxy;
};

class ProxyOptions : public testing::IsolatedEnv {
 protected:
  // The messages of the proxy configuration's log lines, in order.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    std::istringstream in(captured_log());
    // Only lines from this logger target at WARN level match; everything after the marker is kept
    // as the message.
    const std::string marker = " WARN kelvorn_brisel_lib::models::proxy_config: ";
    for (std::string line; std::getline(in, line);) {
      auto at = line.find(marker);
      if (at != std::string::npos) out.push_back(line.substr(at + marker.size()));
    }
    return out;
  }
};

// ProxyConfig is given positionally as http, https, socks, no_proxy, enabled. The cases show that
// a disabled config gives no proxies even when fields are set. Entries come in Http, Https, All
// order, and the SOCKS address takes scope All. An unreadable address still yields an entry along
// with one warning.
TEST_F(ProxyOptions, ClientOptionsForEachConfig) {
  using S = net::ProxyScope;
  struct Case {
    const char* name;
    ProxyConfig config;
    std::vector<ExpectedProxy> proxies;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"disabled: no proxy from the settings", {"h:1", "hs:2", "s:3", "localhost", false}, {}, {}},
      {"enabled, nothing set",
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
       {},
       {}},
      {"enabled, only the exclusions",
       {std::nullopt, std::nullopt, std::nullopt, "localhost", true},
       {},
       {}},
      {"all three in order, each with the exclusions",
       {"h:1", "hs:2", "s:3", "localhost,.example.com", true},
       {{S::Http, "http://h:1", "localhost,.example.com"},
        {S::Https, "http://hs:2", "localhost,.example.com"},
        {S::All, "socks5://s:3", "localhost,.example.com"}},
       {}},
      {"schemes given are kept; no exclusions",
       {"https://h:1", "https://hs:2", "socks5h://s:3", std::nullopt, true},
       {{S::Http, "https://h:1", std::nullopt},
        {S::Https, "https://hs:2", std::nullopt},
        {S::All, "socks5h://s:3", std::nullopt}},
       {}},
      // An address that cannot be read is kept, so that its requests fail rather than go
      // direct or through another proxy; the line names the fault, never a password.
      {"an invalid HTTP address is kept beside the SOCKS proxy",
       {"   ", std::nullopt, "127.0.0.1:1080", std::nullopt, true},
       {{S::Http, "http://", std::nullopt}, {S::All, "socks5://127.0.0.1:1080", std::nullopt}},
       {"Invalid HTTP proxy URL: http:// error=No host part in the URL"}},
      {"a rejected HTTPS address is logged normalised",
       {std::nullopt, "", std::nullopt, std::nullopt, true},
       {{S::Https, "http://", std::nullopt}},
       {"Invalid HTTPS proxy URL: http:// error=No host part in the URL"}},
      {"a rejected SOCKS address is logged as stored",
       {std::nullopt, std::nullopt, "  ", "x", true},
       {{S::All, "socks5://", "x"}},
       {"Invalid SOCKS proxy URL:    error=No host part in the URL"}},
      {"a password never reaches the log",
       {"http://user:hunter2@", std::nullopt, "u:hunter2#@h:1", std::nullopt, true},
       {{S::Http, "http://user:hunter2@", std::nullopt},
        {S::All, "socks5://u:hunter2#@h:1", std::nullopt}},
       {"Invalid HTTP proxy URL: (a proxy address that cannot be read) error=No host part in "
        "the URL",
        "Invalid SOCKS proxy URL: (a proxy address that cannot be read) error=a raw \"#\" "
        "before an \"@\" (a \"/\", \"?\" or \"#\" in a user name or password is written %2F, "
        "%3F or %23)"}},
  };
  for (const auto& c : cases) {
    // Capture restarts for each case, so warnings() and the password check see only this case's
    // output.
    capture_log("warn");
    net::ClientOptions o = client_options_for(c.config);
    EXPECT_EQ(o.user_agent, "kelvorn-brisel/0.1.0") << c.name;
    EXPECT_EQ(o.connect_timeout, std::chrono::milliseconds(10000)) << c.name;
    // This is an ASSERT because the indexed loop below reads o.proxies[i]; a size mismatch ends
    // the whole test, not just this case.
    ASSERT_EQ(o.proxies.size(), c.proxies.size()) << c.name;
    for (size_t i = 0; i < c.proxies.size(); ++i) {
      EXPECT_EQ(o.proxies[i].scope, c.proxies[i].scope) << c.name << " #" << i;
      EXPECT_EQ(o.proxies[i].url, c.proxies[i].url) << c.name << " #" << i;
      EXPECT_EQ(o.proxies[i].no_proxy, c.proxies[i].no_proxy) << c.name << " #" << i;
    }
    EXPECT_EQ(warnings(), c.warnings) << c.name;
    // The whole captured log, not only the WARN lines, is searched for the password text.
    EXPECT_EQ(captured_log().find("hunter2"), std::string::npos) << c.name;
  }
}

TEST_F(ProxyOptions, ConfigComesFromTheSettingsFile) {
  // With no settings saved yet, the default ProxyConfig is expected.
  EXPECT_EQ(proxy_config_from_settings(), ProxyConfig{});
  save_settings(BackendSettings{
      .proxy_http = "h:1", .proxy_https = "", .proxy_socks = "s:3", .proxy_no_proxy = "localhost"});
  ProxyConfig c = proxy_config_from_settings();
  // The empty proxy_https comes back as "", not nullopt.
  EXPECT_EQ(c, (ProxyConfig{"h:1", "", "s:3", "localhost", false}))
      << "unset proxy_enabled counts as false; texts are copied unchanged";
  update_settings([](BackendSettings& s) { s.proxy_enabled = true; });
  EXPECT_TRUE(proxy_config_from_settings().enabled);
  // A field of the wrong JSON type makes the whole file read as the default config, so enabled is
  // back to false as well.
  testing::write_file(settings_file_path(), R"({"proxy_enabled": true, "proxy_http": 1})");
  EXPECT_EQ(proxy_config_from_settings(), ProxyConfig{});
}

// ---- replacement of the shared client ----

TEST_F(ProxyOptions, TheClientOfTheLatestRequestWinsWhateverTheOrder) {
  capture_log("warn");
  queue::DownloadRuntime rt = queue::DownloadRuntime::create(net::HttpClient());
  net::HttpClient before = rt.client();
  // Generation 5 lands first; the later call with generation 3 is older and must leave 5 in place,
  // so only one swap is logged.
  swap_http_client(rt, ProxyConfig{}, 5);
  EXPECT_EQ(rt.shared_client->read()->generation, 5u);
  EXPECT_TRUE(rt.client().valid());
  swap_http_client(rt, ProxyConfig{.socks = "s:1", .enabled = true}, 3);  // finishes late
  EXPECT_EQ(rt.shared_client->read()->generation, 5u);
  EXPECT_EQ(warnings(), std::vector<std::string>{"Client hot-swapped (enabled=false)"});
  // The runtime was built from a default-constructed net::HttpClient, and the copy taken then
  // stays that client instead of following the swaps.
  EXPECT_FALSE(before.valid()) << "a copy taken earlier keeps its own client";
}

TEST_F(ProxyOptions, ApplyReadsTheSettingsNowAndSwapsInTheBackground) {
  capture_log("warn");
  update_settings([](BackendSettings& s) {
    s.proxy_enabled = true;
    s.proxy_socks = "127.0.0.1:1080";
  });
  queue::DownloadRuntime rt = queue::DownloadRuntime::create(net::HttpClient());
  // Each call returns a generation one above the previous one. The swap runs off this thread, so
  // the loop below polls up to 500 times at 10 ms, about 5 s.
  uint64_t first = apply_proxy_settings(rt);
  uint64_t second = apply_proxy_settings(rt);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(latest_proxy_generation(rt), second);
  for (int i = 0; i < 500 && rt.shared_client->read()->generation != second; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rt.shared_client->read()->generation, second);
  EXPECT_TRUE(rt.client().valid());
  // Each swap that lands logs once; one that arrives after the later one is dropped.
  for (int i = 0; i < 100 && warnings().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(warnings().empty());
  // Both calls read the same enabled settings, so every logged swap must report enabled=true,
  // whether one or two land.
  for (const auto& w : warnings()) EXPECT_EQ(w, "Client hot-swapped (enabled=true)");
}

}  // namespace
}  // namespace brisel
