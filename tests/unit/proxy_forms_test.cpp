// The proxy address forms of tests/contract/proxy_settings.json (the table the page's check is
// tested against too), read in each place an address comes from: a setting, the token check's
// own proxy and the proxy environment. An address taken names the host libcurl's URL API reads
// in it as written, or one libcurl refuses outright; never another host.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include <curl/curl.h>

#include "commands/settings.h"
#include "commands/token_check.h"
#include "json/json.h"
#include "models/proxy_config.h"
#include "net/curl_url.h"
#include "net/http_client.h"
#include "net/proxy_address.h"
#include "settings_fixture.h"

namespace brisel {
namespace {

SortedJson contract_cases() {
  std::ifstream in(BRISEL_CONTRACT_DIR "/proxy_settings.json");
  return SortedJson::parse(in);
}

const ProxyKind& kind_of(const std::string& field) {
  if (field == "proxyHttps") return proxy_kind(&ProxyConfig::https);
  if (field == "proxySocks") return proxy_kind(&ProxyConfig::socks);
  return proxy_kind(&ProxyConfig::http);
}

// libcurl's reading of `url` as written: "host" or "host:port" (an IPv6 host in brackets, its
// zone after "%25"), or nothing when it refuses the address.
std::optional<std::string> curl_host_port(const std::string& url) {
  net::UrlHandle u(curl_url());
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  net::CurlText host, zone, port;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK) return std::nullopt;
  std::string out = host.p;
  if (curl_url_get(u.get(), CURLUPART_ZONEID, &zone.p, 0) == CURLUE_OK)
    out.insert(out.size() - 1, std::string("%25") + zone.p);
  if (curl_url_get(u.get(), CURLUPART_PORT, &port.p, 0) == CURLUE_OK)
    out += std::string(":") + port.p;
  return out;
}

// A variable of the environment set (or unset) for one test, and put back after it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The host and port as the one reading of an address bounds them: what follows the last "@"
// of its authority, as written.
std::string bounded_host_port(const std::string& text) {
  auto a = net::authority_bounds(text);
  if (!a) return "";
  std::string authority = text.substr(a->begin, a->end - a->begin);
  return authority.substr(authority.rfind('@') + 1);
}

// Whether `host_port` ("host:port") is `given`, or `given` with a port put after it.
bool same_host(const std::string& host_port, const std::string& given) {
  return host_port == given || host_port.starts_with(given + ":");
}

// Whether `read`, taken, names the host libcurl reads in `text` as written (or libcurl reads
// none at all).
bool agrees_with_curl(const net::ProxyAddress& read, const std::string& text) {
  auto curl = curl_host_port(text);
  const std::string origin = read.origin();
  return !curl || same_host(origin.substr(origin.find("://") + 3), *curl);
}

// Every byte between the start of an address and an "@" before another host: where the reader
// takes the address, it names the host the one reading of an address bounds, and libcurl reads
// that host too.
TEST(ProxyFormsSweep, NoByteMakesTheTwoReadingsNameDifferentHosts) {
  const char* starts[] = {"http://127.0.0.4:1", "http://u:p",           "SOCKS5H://127.0.0.4",
                          "127.0.0.4:1",        "http://u@127.0.0.4:1", "http://[::1]"};
  const char* ends[] = {"@127.0.0.3:2", "x@127.0.0.3:2", "@[::3]:2"};
  int taken = 0;
  for (int b = 1; b < 256; ++b)
    for (const char* start : starts)
      for (const char* end : ends) {
        const std::string text = start + std::string(1, static_cast<char>(b)) + end;
        auto read = net::read_proxy_address(text);
        if (!read) continue;
        ++taken;
        const std::string written = text.find("://") == std::string::npos ? "http://" + text : text;
        const std::string origin = read->origin();
        EXPECT_TRUE(same_host(origin.substr(origin.find("://") + 3), bounded_host_port(written)))
            << text << " read as " << origin;
        EXPECT_TRUE(agrees_with_curl(*read, written)) << text << " read as " << origin;
      }
  EXPECT_GT(taken, 1000);  // most bytes are a user name's or password's
}

class ProxyForms : public testing::IsolatedEnv {};

TEST_F(ProxyForms, EveryPlaceReadsTheHostLibcurlReadsOrRefuses) {
  const SortedJson cases = contract_cases();
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const std::string field = c["field"], value = c["value"];
    const bool accepted = c["accepted"];
    SCOPED_TRACE(field + " \"" + value + "\": " + c["case"].get<std::string>());
    const ProxyKind& kind = kind_of(field);
    const std::string normalized = normalize_proxy_url(value, kind.default_scheme);
    auto read = net::read_proxy_address(normalized);
    ASSERT_EQ(read.has_value(), accepted) << (read ? read->origin() : read.error());

    // A setting: refused with the reader's text, under the field's name.
    auto fault = proxy_setting_fault(field, value);
    EXPECT_EQ(fault,
              accepted ? std::nullopt : std::optional(invalid_proxy_text(kind, read.error())));
    if (accepted) {
      ASSERT_TRUE(c.contains("origin"));
      EXPECT_EQ(read->origin(), c["origin"].get<std::string>());
      // libcurl, handed the address as written, reads the same host and port or none at all.
      EXPECT_TRUE(agrees_with_curl(*read, normalized));
      continue;
    }
    // Nothing of the address is in the text but the scheme.
    EXPECT_EQ(read.error().find("127.0.0.3"), std::string::npos) << read.error();

    // The token check's own proxy (read as a SOCKS setting): refused before anything is sent.
    if (field == "proxySocks") {
      auto checked = validate_hf_token("hf_x", value);
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().detail, "Invalid proxyUrl: " + read.error());
    }
    // The environment (untrimmed, "http" for a bare address): every request it would serve
    // fails, naming the variable, and none is sent.
    if (field == "proxyHttp" && (normalized == value || normalized == "http://" + value) &&
        value.find('\0') == std::string::npos) {
      ScopedEnv lower("http_proxy", std::nullopt), upper("HTTP_PROXY", value);
      auto client = net::HttpClient::build(net::ClientOptions{});
      ASSERT_TRUE(client);
      auto r = client->send(net::Request::get("http://127.0.0.1:9/x"));
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().text.find("the address of the proxy chosen for it, from HTTP_PROXY, "
                                    "cannot be read (" +
                                    read.error() + ")"),
                std::string::npos)
          << r.error().text;
    }
  }
}

}  // namespace
}  // namespace brisel
