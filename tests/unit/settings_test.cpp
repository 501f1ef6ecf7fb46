/*
 * Tests the settings record from its text form up to the commands and the file on disk. The first
 * group checks the exact text that settings_text::write produces and the strict JSON rules that
 * settings_text::parse applies. The next checks the integer and proxy-address checks that the
 * commands use. The command tests send set_setting and get_setting through a dispatcher built over
 * a download runtime, and they cover how the hub token is sealed in the file. The last group
 * checks the file's permissions and that concurrent update cycles from threads and from two
 * processes lose no change. The command and file fixtures derive from IsolatedEnv, so every path
 * they touch lies in a fresh temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "commands/proxy_settings.h"
#include "commands/settings.h"
#include "lib/command_table.h"
#include "settings/settings_text.h"
#include "settings_fixture.h"

namespace brisel {
namespace {

using testing::read_file;
using testing::write_file;

// A record with every field unset, as the writer lays it out: two-space indent, one key per line
// in a fixed order, and no final newline. Later tests build their expectations by replacing single
// lines of it.
const std::string kDefaultText =
    "{\n"
    "  \"download_dir\": null,\n"
    "  \"mirror_url\": null,\n"
    "  \"proxy_enabled\": null,\n"
    "  \"proxy_http\": null,\n"
    "  \"proxy_https\": null,\n"
    "  \"proxy_socks\": null,\n"
    "  \"proxy_no_proxy\": null,\n"
    "  \"hf_token\": null,\n"
    "  \"hf_account_username\": null,\n"
    "  \"hf_account_email\": null,\n"
    "  \"hf_account_verified_at\": null\n"
    "}";

// ---- written form ----

struct WriteCase {
  const char* name;
  BackendSettings settings;
  // The token in the form it takes in the file. write uses this and not settings.hf_token, as the
  // second case shows.
  std::optional<std::string> stored_token;
  std::string expected;
};

TEST(SettingsText, WrittenBytes) {
  const WriteCase cases[] = {
      {"default record", {}, std::nullopt, kDefaultText},
      {"every kind of value",
       BackendSettings{.download_dir = R"(C:\Models "x")",
                       .mirror_url = "",
                       .proxy_enabled = false,
                       .proxy_http = "\b\t\n\f\r",
                       .proxy_https = "\x01\x1f\x7f",
                       .proxy_socks = "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80",
                       .proxy_no_proxy = "a/b",
                       .hf_token = "ignored: the stored form is written",
                       .hf_account_username = "",
                       .hf_account_email = std::nullopt,
                       .hf_account_verified_at = INT64_MIN},
       "enc:v1:QUJD",
       "{\n"
       "  \"download_dir\": \"C:\\\\Models \\\"x\\\"\",\n"
       "  \"mirror_url\": \"\",\n"
       "  \"proxy_enabled\": false,\n"
       "  \"proxy_http\": \"\\b\\t\\n\\f\\r\",\n"
       "  \"proxy_https\": \"\\u0001\\u001f\x7f\",\n"
       "  \"proxy_socks\": \"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80\",\n"
       "  \"proxy_no_proxy\": \"a/b\",\n"
       "  \"hf_token\": \"enc:v1:QUJD\",\n"
       "  \"hf_account_username\": \"\",\n"
       "  \"hf_account_email\": null,\n"
       "  \"hf_account_verified_at\": -9223372036854775808\n"
       "}"},
      {"true and a positive number",
       BackendSettings{.proxy_enabled = true, .hf_account_verified_at = 1700000000}, std::nullopt,
       "{\n"
       "  \"download_dir\": null,\n"
       "  \"mirror_url\": null,\n"
       "  \"proxy_enabled\": true,\n"
       "  \"proxy_http\": null,\n"
       "  \"proxy_https\": null,\n"
       "  \"proxy_socks\": null,\n"
       "  \"proxy_no_proxy\": null,\n"
       "  \"hf_token\": null,\n"
       "  \"hf_account_username\": null,\n"
       "  \"hf_account_email\": null,\n"
       "  \"hf_account_verified_at\": 1700000000\n"
       "}"},
  };
  for (const auto& c : cases) {
    std::string text = settings_text::write(c.settings, c.stored_token);
    EXPECT_EQ(text, c.expected) << c.name;
    // What is written reads back as the same record.
    auto back = settings_text::parse(text);
    ASSERT_TRUE(back) << c.name;
    BackendSettings expected = c.settings;
    // A parsed record never carries hf_token; the file's token comes back only as stored_token, so
    // the expected record clears it before comparing.
    expected.hf_token.reset();
    EXPECT_EQ(back->settings, expected) << c.name;
    EXPECT_EQ(back->stored_token, c.stored_token) << c.name;
  }
}

TEST(SettingsText, InvalidUtf8InARecordIsReplacedNotWrittenRaw) {
  // An invalid byte in a record field is written as the UTF-8 replacement character. The check
  // below then shows that the written text still parses.
  std::string text = settings_text::write(BackendSettings{.mirror_url = "a\xFF"}, std::nullopt);
  EXPECT_NE(text.find("\"mirror_url\": \"a\xEF\xBF\xBD\""), std::string::npos);
  EXPECT_TRUE(settings_text::parse(text));
}

// ---- reading rules ----

std::string nested(int levels) {
  // For example, nested(2) gives "[[]]". Wrapped in the outer object, nested(127) makes 128 levels
  // of nesting.
  return std::string(levels, '[') + std::string(levels, ']');
}

struct ReadCase {
  const char* name;
  std::string text;
  // In this test an empty value means that parse itself must return nothing.
  std::optional<BackendSettings> expected;  // nothing: the default record applies
  std::optional<std::string> stored_token = std::nullopt;
};

TEST(SettingsText, ReadingRules) {
  // The array form lists all eleven fields by position in the written order. The eighth element,
  // the token, lands in stored_token and not in the record.
  const std::string eleven = R"(["d", "m", true, "h", "hs", "s", "np", "t", "u", "e", -5])";
  const BackendSettings all{.download_dir = "d",
                            .mirror_url = "m",
                            .proxy_enabled = true,
                            .proxy_http = "h",
                            .proxy_https = "hs",
                            .proxy_socks = "s",
                            .proxy_no_proxy = "np",
                            .hf_account_username = "u",
                            .hf_account_email = "e",
                            .hf_account_verified_at = -5};
  // Skipped values need only be valid JSON, even for numbers beyond the double range. A value that
  // is read must have the field's exact type, and integers must be plain literals within int64, so
  // 1.0 and 1e3 are refused. A repeated top-level key fails the whole parse even when one copy is
  // escaped, while keys repeated inside skipped values are allowed. 128 levels of nesting parse
  // and 129 do not.
  const ReadCase cases[] = {
      {"empty object", "{}", BackendSettings{}},
      {"members in any order, absent keys unset",
       R"({"hf_account_verified_at": 7, "mirror_url": "m", "proxy_enabled": false})",
       BackendSettings{.mirror_url = "m", .proxy_enabled = false, .hf_account_verified_at = 7}},
      {"null means unset", R"({"mirror_url": null, "proxy_enabled": null})", BackendSettings{}},
      {"empty text is kept", R"({"download_dir": ""})", BackendSettings{.download_dir = ""}},
      {"escapes are read", R"({"mirror_url": "a\u00fc\n\"\\\/"})",
       BackendSettings{.mirror_url = "a\xC3\xBC\n\"\\/"}},
      {"the token's stored form is kept apart", R"({"hf_token": "hf_x"})", BackendSettings{},
       "hf_x"},
      {"other keys are skipped with their values",
       R"({"theme": {"a": [1, 2.5, {"b": null}], "c": true}, "mirror_url": "m", "n": -1.5e3})",
       BackendSettings{.mirror_url = "m"}},
      {"a skipped number beyond the double range is still JSON",
       R"({"n": [1e400, -2E+999], "mirror_url": "m", "k": 123456789012345678901234567890})",
       BackendSettings{.mirror_url = "m"}},
      {"a number beyond the double range is no integer", R"({"hf_account_verified_at": 1e400})",
       std::nullopt},
      {"a malformed skipped value", R"({"n": 1e400e, "mirror_url": "m"})", std::nullopt},
      {"a malformed skipped number", R"({"n": 01, "mirror_url": "m"})", std::nullopt},
      {"key comparison is case-sensitive", R"({"Mirror_url": "m"})", BackendSettings{}},
      {"an escaped key is compared unescaped", R"({"mirror\u005furl": "m"})",
       BackendSettings{.mirror_url = "m"}},
      {"a key twice", R"({"mirror_url": "a", "mirror_url": "a"})", std::nullopt},
      {"a key twice, once escaped", R"({"mirror_url": "a", "mirror\u005furl": "b"})", std::nullopt},
      {"another key twice", R"({"theme": 1, "theme": 2})", std::nullopt},
      {"the same key in a skipped value is fine", R"({"x": {"a": 1}, "y": {"a": 2}})",
       BackendSettings{}},
      {"boolean as string", R"({"proxy_enabled": "true"})", std::nullopt},
      {"text as number", R"({"mirror_url": 5})", std::nullopt},
      {"text as object", R"({"mirror_url": {}})", std::nullopt},
      {"integer with fraction", R"({"hf_account_verified_at": 1.5})", std::nullopt},
      {"integer with exponent", R"({"hf_account_verified_at": 1e3})", std::nullopt},
      {"integer as 1.0", R"({"hf_account_verified_at": 1.0})", std::nullopt},
      {"largest integer", R"({"hf_account_verified_at": 9223372036854775807})",
       BackendSettings{.hf_account_verified_at = INT64_MAX}},
      {"smallest integer", R"({"hf_account_verified_at": -9223372036854775808})",
       BackendSettings{.hf_account_verified_at = INT64_MIN}},
      {"integer above range", R"({"hf_account_verified_at": 9223372036854775808})", std::nullopt},
      {"integer below range", R"({"hf_account_verified_at": -9223372036854775809})", std::nullopt},
      {"integer far above range", R"({"hf_account_verified_at": 18446744073709551616})",
       std::nullopt},
      {"array of eleven", eleven, all, "t"},
      {"array of eleven nulls", "[null,null,null,null,null,null,null,null,null,null,null]",
       BackendSettings{}},
      {"array of ten", "[null,null,null,null,null,null,null,null,null,null]", std::nullopt},
      {"array of twelve", "[null,null,null,null,null,null,null,null,null,null,null,null]",
       std::nullopt},
      {"array element of the wrong type",
       R"([null,null,"true",null,null,null,null,null,null,null,null])", std::nullopt},
      {"array element that is a container",
       R"([[],null,null,null,null,null,null,null,null,null,null])", std::nullopt},
      {"empty array", "[]", std::nullopt},
      {"bare null", "null", std::nullopt},
      {"bare string", R"("x")", std::nullopt},
      {"bare number", "1", std::nullopt},
      {"bare boolean", "true", std::nullopt},
      {"white space around the value", " \t\r\n{\"mirror_url\": \"m\"} \n\t\r ",
       BackendSettings{.mirror_url = "m"}},
      {"stray character after the value", "{\"mirror_url\": \"m\"} x", std::nullopt},
      {"second value", "{}{}", std::nullopt},
      {"form feed is no JSON white space", "{}\f", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"invalid UTF-8 in a string", "{\"mirror_url\": \"\xC3\x28\"}", std::nullopt},
      {"invalid UTF-8 in a skipped value", "{\"x\": \"\xED\xA0\x80\"}", std::nullopt},
      {"lone surrogate escape", R"({"mirror_url": "\ud800"})", std::nullopt},
      {"raw control character in a string", "{\"mirror_url\": \"a\x01\"}", std::nullopt},
      {"comment", "{} /* */", std::nullopt},
      {"trailing comma", R"({"mirror_url": "m",})", std::nullopt},
      {"truncated file", "{\n  \"download_dir\": null,\n  \"mirr", std::nullopt},
      {"empty file", "", std::nullopt},
      {"nesting of 128 levels", "{\"x\": " + nested(127) + "}", BackendSettings{}},
      {"nesting of 129 levels", "{\"x\": " + nested(128) + "}", std::nullopt},
  };
  // Each case reports its name, so a failing rule can be found among the many cases in one test.
  for (const auto& c : cases) {
    auto parsed = settings_text::parse(c.text);
    if (!c.expected) {
      EXPECT_FALSE(parsed) << c.name;
      continue;
    }
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(parsed->settings, *c.expected) << c.name;
    EXPECT_EQ(parsed->stored_token, c.stored_token) << c.name;
  }
}

// ---- command rules ----

TEST(SettingsRules, IntegerValues) {
  // One optional sign and ASCII decimal digits, with leading zeros allowed. The bound depends on
  // the sign: -9223372036854775808 is taken although 9223372036854775808 is not. Spaces,
  // fractions, exponents, hex and non-ASCII digits all give nothing.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"42 ", std::nullopt},
      {" 42", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"\xD9\xA1", std::nullopt},  // a non-ASCII digit
  };
  for (auto& [text, expected] : cases) EXPECT_EQ(parse_setting_integer(text), expected) << text;
}

// Only a proxy key's address is read, as its kind reads it, and its fault names the kind.
TEST(SettingsRules, ProxyAddressFaults) {
  struct Case {
    const char* key;
    const char* value;
    // Only the start of the message is compared; the rest is whatever the address check adds.
    const char* fault_prefix;  // null: taken
  };
  // Only the three address keys are checked. An HTTPS key refuses an ftp address, a SOCKS address
  // may not carry a path, and surrounding spaces pass the check. An empty value passes because it
  // unsets the key, and proxyNoProxy and mirrorUrl are never checked as addresses.
  const Case cases[] = {
      {"proxyHttp", "127.0.0.1:52o11", "Invalid HTTP proxy URL: "},
      {"proxyHttps", "ftp://proxy.example:21", "Invalid HTTPS proxy URL: "},
      {"proxySocks", "127.0.0.1:1080/x", "Invalid SOCKS proxy URL: "},
      {"proxySocks", " 127.0.0.1:1080 ", nullptr},
      {"proxyHttp", "", nullptr},  // unsets it
      {"proxyNoProxy", "ftp://proxy.example:21", nullptr},
      {"mirrorUrl", "ftp://proxy.example:21", nullptr},
  };
  for (const Case& c : cases) {
    auto fault = proxy_setting_fault(c.key, c.value);
    if (!c.fault_prefix) {
      EXPECT_EQ(fault, std::nullopt) << c.key << " " << c.value;
      continue;
    }
    ASSERT_TRUE(fault) << c.key << " " << c.value;
    // Matching only the prefix ties each fault to its proxy kind without fixing the detail that
    // follows.
    EXPECT_TRUE(fault->starts_with(c.fault_prefix)) << *fault;
  }
}

// ---- the commands, through the dispatcher ----

class SettingsCommands : public testing::IsolatedEnv {
 protected:
  void SetUp() override {
    // The base SetUp must run first so that the environment already points into the temporary
    // folder when the runtime and dispatcher are built.
    IsolatedEnv::SetUp();
    runtime_ = queue::DownloadRuntime::create(net::HttpClient());
    dispatcher_ = make_dispatcher(runtime_, AppHandle{});
  }

  CommandResult call(const std::string& name, const SortedJson& args) {
    std::optional<CommandResult> answer;
    // The test needs the callback to have run before invoke returns. When it has not, a failure
    // result is returned instead, so that later checks fail rather than read an empty value.
    EXPECT_TRUE(dispatcher_->invoke(name, args, [&](CommandResult r) { answer = std::move(r); }));
    EXPECT_TRUE(answer) << name << " answers before the dispatcher returns";
    return answer.value_or(CommandResult::failure("no answer"));
  }
  void set(const std::string& key, const std::string& value) {
    auto r = call("set_setting", {{"key", key}, {"value", value}});
    EXPECT_TRUE(r.ok) << r.error;
    // A successful set always answers with JSON null.
    EXPECT_EQ(r.value, Json(nullptr));
  }
  Json get(const std::string& key) {
    auto r = call("get_setting", {{"key", key}});
    EXPECT_TRUE(r.ok) << r.error;
    return r.value;
  }
  // The generation of the client currently in the runtime's shared slot. It is compared with
  // latest_proxy_generation to see when a background rebuild has landed.
  uint64_t slot_generation() const { return runtime_.shared_client->read()->generation; }

  queue::DownloadRuntime runtime_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// The camelCase command keys, in the same order as the snake_case fields of the file.
const char* const kAllKeys[] = {
    "downloadDir",       "mirrorUrl",      "proxyEnabled",       "proxyHttp",
    "proxyHttps",        "proxySocks",     "proxyNoProxy",       "hfToken",
    "hfAccountUsername", "hfAccountEmail", "hfAccountVerifiedAt"};

TEST_F(SettingsCommands, WithoutAFileEveryKeyAnswersNull) {
  for (const char* key : kAllKeys) EXPECT_EQ(get(key), Json(nullptr)) << key;
  EXPECT_EQ(get("language"), Json(nullptr));
  // Reading the settings, even for an unknown key, never creates the file.
  EXPECT_FALSE(std::filesystem::exists(settings_file_path()));
}

struct CommandCase {
  const char* name;
  // Applied in order through set_setting; the answers are then checked with get_setting.
  std::vector<std::pair<std::string, std::string>> sets;
  std::vector<std::pair<std::string, Json>> answers;
};

TEST_F(SettingsCommands, SetThenGet) {
  const Json null = nullptr;
  const std::vector<std::pair<std::string, std::string>> account = {
      {"hfAccountUsername", "u"}, {"hfAccountEmail", "e@x"}, {"hfAccountVerifiedAt", "5"}};
  // Puts the three account fields in place first, so each token case starts from a known account.
  auto with_account = [&](std::vector<std::pair<std::string, std::string>> more) {
    auto all = account;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // proxyEnabled is stored as true only for the exact text "true"; any other value stores false
  // rather than unsetting it. A one-space token is kept, but an empty token also clears all three
  // account fields. A verified-at value that parse_setting_integer refuses unsets the field, and
  // the command still succeeds.
  const CommandCase cases[] = {
      {"empty mirror and folder are stored as empty texts",
       {{"mirrorUrl", ""}, {"downloadDir", ""}},
       {{"mirrorUrl", ""}, {"downloadDir", ""}}},
      {"values are stored unchanged, never trimmed",
       {{"mirrorUrl", " https://m/ "}, {"proxySocks", "  socks5://h:1  "}},
       {{"mirrorUrl", " https://m/ "}, {"proxySocks", "  socks5://h:1  "}}},
      {"an empty value unsets the other texts",
       {{"proxyHttp", "h"},
        {"proxyHttps", "hs"},
        {"proxySocks", "s"},
        {"proxyNoProxy", "n"},
        {"hfAccountUsername", "u"},
        {"hfAccountEmail", "e"},
        {"proxyHttp", ""},
        {"proxyHttps", ""},
        {"proxySocks", ""},
        {"proxyNoProxy", ""},
        {"hfAccountUsername", ""},
        {"hfAccountEmail", ""}},
       {{"proxyHttp", null},
        {"proxyHttps", null},
        {"proxySocks", null},
        {"proxyNoProxy", null},
        {"hfAccountUsername", null},
        {"hfAccountEmail", null}}},
      {"proxyEnabled true", {{"proxyEnabled", "true"}}, {{"proxyEnabled", "true"}}},
      {"proxyEnabled True",
       {{"proxyEnabled", "true"}, {"proxyEnabled", "True"}},
       {{"proxyEnabled", "false"}}},
      {"proxyEnabled TRUE", {{"proxyEnabled", "TRUE"}}, {{"proxyEnabled", "false"}}},
      {"proxyEnabled 1", {{"proxyEnabled", "1"}}, {{"proxyEnabled", "false"}}},
      {"proxyEnabled yes", {{"proxyEnabled", "yes"}}, {{"proxyEnabled", "false"}}},
      {"proxyEnabled empty", {{"proxyEnabled", ""}}, {{"proxyEnabled", "false"}}},
      {"a token of one space is a token; the account stays",
       with_account({{"hfToken", " "}}),
       {{"hfToken", " "},
        {"hfAccountUsername", "u"},
        {"hfAccountEmail", "e@x"},
        {"hfAccountVerifiedAt", "5"}}},
      {"an empty token signs out",
       with_account({{"hfToken", "hf_abc"}, {"hfToken", ""}}),
       {{"hfToken", null},
        {"hfAccountUsername", null},
        {"hfAccountEmail", null},
        {"hfAccountVerifiedAt", null}}},
      {"verified-at with a plus sign",
       {{"hfAccountVerifiedAt", "+42"}},
       {{"hfAccountVerifiedAt", "42"}}},
      {"verified-at smallest",
       {{"hfAccountVerifiedAt", "-9223372036854775808"}},
       {{"hfAccountVerifiedAt", "-9223372036854775808"}}},
      {"verified-at negative", {{"hfAccountVerifiedAt", "-17"}}, {{"hfAccountVerifiedAt", "-17"}}},
      {"verified-at trailing space unsets",
       {{"hfAccountVerifiedAt", "1"}, {"hfAccountVerifiedAt", "42 "}},
       {{"hfAccountVerifiedAt", null}}},
      {"verified-at fraction unsets",
       {{"hfAccountVerifiedAt", "1"}, {"hfAccountVerifiedAt", "1.5"}},
       {{"hfAccountVerifiedAt", null}}},
      {"verified-at overflow unsets",
       {{"hfAccountVerifiedAt", "1"}, {"hfAccountVerifiedAt", "9223372036854775808"}},
       {{"hfAccountVerifiedAt", null}}},
      {"verified-at lone minus unsets",
       {{"hfAccountVerifiedAt", "1"}, {"hfAccountVerifiedAt", "-"}},
       {{"hfAccountVerifiedAt", null}}},
      {"keys outside the table change nothing",
       {{"mirrorUrl", "m"}, {"language", "de"}, {"MirrorUrl", "x"}, {"mirror_url", "y"}},
       {{"mirrorUrl", "m"}, {"language", null}, {"MirrorUrl", null}, {"mirror_url", null}}},
  };
  for (const auto& c : cases) {
    // Removing the file keeps cases from seeing each other's values. A missing file is simply left
    // alone.
    std::filesystem::remove(settings_file_path());
    for (auto& [key, value] : c.sets) set(key, value);
    for (auto& [key, expected] : c.answers) EXPECT_EQ(get(key), expected) << c.name << ": " << key;
  }
}

TEST_F(SettingsCommands, FirstSetCreatesTheFolderAndAFileWithOnlyThatField) {
  // The settings folder does not exist yet; the first set must create it.
  ASSERT_FALSE(std::filesystem::exists(settings_file_path().parent_path()));
  set("mirrorUrl", "https://hf-mirror.com");
  std::string expected = kDefaultText;
  // 18 is the length of "mirror_url": null, so exactly that line of the default text is swapped.
  expected.replace(expected.find("\"mirror_url\": null"), 18,
                   "\"mirror_url\": \"https://hf-mirror.com\"");
  EXPECT_EQ(read_file(settings_file_path()), expected);
  // The settings file and its lock file are left in the folder: the temporary file was
  // renamed over it.
  std::vector<std::string> entries;
  // A listing of exactly the file and its lock file also shows that no temporary file was left
  // behind.
  for (auto& e : std::filesystem::directory_iterator(settings_file_path().parent_path()))
    entries.push_back(e.path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"brisel_config.json", "brisel_config.json.lock"}));
}

TEST_F(SettingsCommands, AnyKeyRewritesTheFileInTheWrittenForm) {
  // The file holds an unknown key, extra spaces and trailing blank lines, none of which the writer
  // keeps.
  write_file(settings_file_path(),
             R"({"theme": "dark", "mirror_url": "m",   "proxy_enabled": true})"
             "\n\n");
  set("language", "de");
  std::string expected = kDefaultText;
  expected.replace(expected.find("\"mirror_url\": null"), 18, "\"mirror_url\": \"m\"");
  // 21 is the length of "proxy_enabled": null.
  expected.replace(expected.find("\"proxy_enabled\": null"), 21, "\"proxy_enabled\": true");
  EXPECT_EQ(read_file(settings_file_path()), expected);
}

TEST_F(SettingsCommands, AnUnreadableFileIsReplacedByTheDefaultRecordAndTheChange) {
  // The string "true" for proxy_enabled makes the whole file unreadable, so even the valid
  // mirror_url reads as null.
  write_file(settings_file_path(), R"({"mirror_url": "m", "proxy_enabled": "true"})");
  EXPECT_EQ(get("mirrorUrl"), Json(nullptr));
  set("downloadDir", "/d");
  EXPECT_EQ(get("mirrorUrl"), Json(nullptr));
  EXPECT_EQ(get("downloadDir"), Json("/d"));
}

TEST_F(SettingsCommands, OnlyKeysBeginningWithProxyRebuildTheClient) {
  // The test is a case-sensitive prefix test: "Proxy" does not match, while "proxy" and the
  // unknown "proxyWhatever" do. Each matching set raises the latest generation by exactly 1.
  const std::pair<const char*, bool> cases[] = {
      {"language", false},    {"mirrorUrl", false},   {"Proxy", false},
      {"hfToken", false},     {"proxy", true},        {"proxyHttp", true},
      {"proxyEnabled", true}, {"proxyNoProxy", true}, {"proxyWhatever", true},
  };
  for (auto& [key, rebuilds] : cases) {
    uint64_t before = latest_proxy_generation(runtime_);
    set(key, "x");
    EXPECT_EQ(latest_proxy_generation(runtime_), before + (rebuilds ? 1 : 0)) << key;
  }
  // The replacement runs in the background and lands in this runtime's slot.
  uint64_t latest = latest_proxy_generation(runtime_);
  // Polls for up to 500 × 10 ms = 5 s for the background rebuild to reach the slot.
  for (int i = 0; i < 500 && slot_generation() != latest; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(slot_generation(), latest);
}

TEST_F(SettingsCommands, ArgumentsAreReadKeyFirst) {
  // The key is checked before the value, so an empty object reports the missing key.
  auto r = call("set_setting", SortedJson::object());
  EXPECT_EQ(r.error,
            "invalid args `key` for command `set_setting`: command set_setting missing required "
            "key key");
  r = call("set_setting", {{"key", "mirrorUrl"}, {"value", 5}});
  EXPECT_EQ(r.error,
            "invalid args `value` for command `set_setting`: invalid type: integer `5`, expected "
            "a string");
  // Both refused calls leave the file uncreated.
  EXPECT_FALSE(std::filesystem::exists(settings_file_path())) << "a rejected call writes nothing";
  // A null key is reported as the wrong type, not as a missing key.
  r = call("get_setting", {{"key", nullptr}});
  EXPECT_EQ(r.error,
            "invalid args `key` for command `get_setting`: invalid type: null, expected "
            "a string");
}

// ---- the token in the file ----

TEST_F(SettingsCommands, TheTokenIsStoredProtectedAndReadBack) {
  // Captures at trace level so that the final check covers every log line the test produced.
  capture_log();
  const std::string token = "hf_SecretToken1234567890";
  set("hfToken", token);
  std::string text = read_file(settings_file_path());
  EXPECT_EQ(text.find(token), std::string::npos);
  // The token is stored sealed with the enc:v1: prefix, and its key file is created under the data
  // folder.
  EXPECT_NE(text.find("\"hf_token\": \"enc:v1:"), std::string::npos);
  EXPECT_EQ(get("hfToken"), Json(token));
  EXPECT_TRUE(std::filesystem::exists(data_home() / "kelvorn-brisel" / "token.key"));

  // A token that the user did not change keeps its stored form byte for byte.
  auto stored = settings_text::parse(text)->stored_token;
  set("mirrorUrl", "m");
  // record_account writes the three account fields; the test expects a false result from it here.
  EXPECT_FALSE(record_account("name", "mail@example.com", 1700000000));
  auto after = settings_text::parse(read_file(settings_file_path()));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->stored_token, stored);
  EXPECT_EQ(after->settings.hf_account_username, "name");
  EXPECT_EQ(after->settings.hf_account_email, "mail@example.com");
  EXPECT_EQ(after->settings.hf_account_verified_at, 1700000000);
  EXPECT_EQ(get("hfToken"), Json(token));

  EXPECT_EQ(captured_log().find(token), std::string::npos) << "no log line holds the token";
}

TEST_F(SettingsCommands, APlainTokenIsReadAndProtectedAtTheNextSave) {
  // A token without the sealed prefix is read as it stands.
  write_file(settings_file_path(), R"({"hf_token": "hf_plain", "mirror_url": "m"})");
  EXPECT_EQ(get("hfToken"), Json("hf_plain"));
  set("downloadDir", "/d");
  std::string text = read_file(settings_file_path());
  EXPECT_EQ(text.find("hf_plain"), std::string::npos);
  EXPECT_NE(text.find("\"hf_token\": \"enc:v1:"), std::string::npos);
  EXPECT_EQ(get("hfToken"), Json("hf_plain"));
  EXPECT_EQ(get("mirrorUrl"), Json("m"));
}

TEST_F(SettingsCommands, ATokenThatCannotBeDecryptedReadsAsUnsetAndOnlyTheToken) {
  // Sealed under a key this user does not have (e.g. while the keyring is unavailable).
  secret::Key other{};
  // Any key other than the one in this user's key file will do; the value itself plays no part.
  other.fill(7);
  const std::string blob = *secret::seal_token(other, "hf_elsewhere");
  write_file(settings_file_path(),
             R"({"hf_token": ")" + blob + R"(", "mirror_url": "m", "hf_account_username": "u"})");
  // The unreadable token answers null, while the other fields of the same file still read
  // normally.
  EXPECT_EQ(get("hfToken"), Json(nullptr));
  EXPECT_EQ(get("mirrorUrl"), Json("m"));
  EXPECT_EQ(get("hfAccountUsername"), Json("u"));

  // Other changes keep the blob, so the token comes back once its key is available again.
  set("downloadDir", "/d");
  EXPECT_FALSE(record_account(std::nullopt, std::nullopt, 9));
  // Unrelated saves and record_account keep the sealed text byte for byte.
  EXPECT_EQ(settings_text::parse(read_file(settings_file_path()))->stored_token, blob);

  // Signing out removes it.
  set("hfToken", "");
  // An empty token removes the stored text as well.
  EXPECT_EQ(settings_text::parse(read_file(settings_file_path()))->stored_token, std::nullopt);
}

TEST_F(SettingsCommands, ATokenThatCannotBeProtectedIsNeverWrittenInClear) {
  set("mirrorUrl", "m");
  const std::string before = read_file(settings_file_path());
  // The data folder lies below a plain file: no key file can be made.
  write_file(tmp_.path() / "blocker", "x");
  // A plain file as the parent of the data folder makes creating the key file fail. TearDown
  // restores the variable afterwards, since SetUp saved it.
  setenv("XDG_DATA_HOME", (tmp_.path() / "blocker" / "data").c_str(), 1);
  // Not stored, and answered so: the page must not show a token the next start lacks.
  auto r = call("set_setting", {{"key", "hfToken"}, {"value", "hf_cannot_protect"}});
  // The set fails instead of falling back to writing the token in the clear.
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("Failed to save settings: the hub token cannot be protected"),
            std::string::npos)
      << r.error;
  // The file keeps its earlier bytes exactly, and the token still reads as unset.
  EXPECT_EQ(read_file(settings_file_path()), before);
  EXPECT_EQ(get("hfToken"), Json(nullptr));
}

// ---- the file itself ----

class SettingsFileTest : public testing::IsolatedEnv {
 protected:
  // The cfg folder does not exist at first, so the first save must create it.
  std::filesystem::path path() const { return tmp_.path() / "cfg" / "brisel_config.json"; }
  // The key file lies directly in the temporary folder, given here rather than found through the
  // environment.
  secret::TokenProtector protector_{{std::make_shared<secret::KeyFile>(tmp_.path() / "key")}};
};

// The file holds proxy passwords: owner-only at every write, whatever the umask, and also
// when an older, more open file is rewritten.
TEST_F(SettingsFileTest, EveryWriteLeavesTheFileReadableByItsOwnerOnly) {
  SettingsFile file(path(), protector_);
  auto mode = [&] {
    struct stat st;
    EXPECT_EQ(::stat(path().c_str(), &st), 0);
    // Keeps the permission bits and the special bits, dropping the file type.
    return st.st_mode & 07777;
  };
  // A umask of 0 means that the mode the test sees comes only from what the code sets.
  mode_t old_mask = ::umask(0);
  ASSERT_TRUE(file.save(BackendSettings{.mirror_url = "a"}));
  EXPECT_EQ(mode(), 0600u) << "a new file";
  ::chmod(path().c_str(), 0644);
  ASSERT_TRUE(file.update([](BackendSettings& s) { s.proxy_http = "http://u:p@h:1"; }));
  EXPECT_EQ(mode(), 0600u) << "a read-modify-write of an open file";
  ::chmod(path().c_str(), 0666);
  ASSERT_TRUE(file.save(BackendSettings{.mirror_url = "b"}));
  EXPECT_EQ(mode(), 0600u) << "a save over an open file";
  ::umask(old_mask);
  EXPECT_EQ(file.load().mirror_url, "b");
}

TEST_F(SettingsFileTest, ConcurrentReadModifyWriteCyclesLoseNothing) {
  SettingsFile file(path(), protector_);
  // The counter starts at 0, and 8 threads × 25 rounds each add 1, so any lost update leaves it
  // below 200. The value_or(-1000000) makes an update that found the field unset stand out.
  ASSERT_TRUE(file.save(BackendSettings{.mirror_url = "m", .hf_account_verified_at = 0}));
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::atomic<bool> writing{true};
  std::atomic<int> torn_reads{0};
  std::thread reader([&] {
    // A read during a save sees the old file or the new one, never a partial one.
    while (writing)
      if (file.load().mirror_url != "m") ++torn_reads;
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        file.update([&](BackendSettings& s) {
          s.hf_account_verified_at = s.hf_account_verified_at.value_or(-1000000) + 1;
          // Fields set by only one thread must survive the other threads' later writes.
          if (t == 0) s.hf_account_email = "thread0";
          if (t == 1) s.hf_account_username = "thread1";
        });
      }
    });
  }
  for (auto& w : writers) w.join();
  // Cleared only after every writer has joined, so the reader covers the whole writing period.
  writing = false;
  reader.join();
  BackendSettings s = file.load();
  EXPECT_EQ(s.hf_account_verified_at, kThreads * kRounds);
  EXPECT_EQ(s.hf_account_email, "thread0");
  EXPECT_EQ(s.hf_account_username, "thread1");
  EXPECT_EQ(torn_reads, 0);
  std::vector<std::string> entries;
  for (auto& e : std::filesystem::directory_iterator(path().parent_path()))
    entries.push_back(e.path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"brisel_config.json", "brisel_config.json.lock"}))
      << "no temporary file is left behind";
}

// The desktop program and a console change the same file: each cycle of one process adds 1,
// so a change read before the other's write and written after it shows as a lost count.
TEST_F(SettingsFileTest, ReadModifyWriteCyclesOfTwoProcessesLoseNothing) {
  // Two processes cannot share an in-process lock, so this passes only if the update cycle
  // excludes the other process as well.
  SettingsFile file(path(), protector_);
  ASSERT_TRUE(file.save(BackendSettings{.hf_account_verified_at = 0}));
  constexpr int kRounds = 100;
  auto cycles = [&](const char* who) {
    for (int i = 0; i < kRounds; ++i)
      file.update([&](BackendSettings& s) {
        s.hf_account_verified_at = s.hf_account_verified_at.value_or(-1000000) + 1;
        s.hf_account_username = who;
      });
  };
  int go[2];
  // The pipe is a start signal: the child blocks on the read until the parent writes one byte.
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c;
    // If the read fails, the child runs no cycles, and the final count then falls short.
    if (::read(go[0], &c, 1) == 1) cycles("child");
    ::_exit(0);
  }
  ASSERT_EQ(::write(go[1], "x", 1), 1);  // both start together
  cycles("parent");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child must exit normally with status 0.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(go[0]);
  ::close(go[1]);
  BackendSettings s = file.load();
  // Each of the two processes adds 100, so any interleaved cycle that lost a write leaves the
  // count below 200.
  EXPECT_EQ(s.hf_account_verified_at, 2 * kRounds);
}

TEST_F(SettingsFileTest, MissingOrUnreadableFileGivesTheDefaultRecord) {
  SettingsFile file(path(), protector_);
  EXPECT_EQ(file.load(), BackendSettings{});
  // A folder standing at the file's path is also read as the default record.
  std::filesystem::create_directories(path());  // a folder where the file belongs
  EXPECT_EQ(file.load(), BackendSettings{});
  // Saving over that folder fails and reports it as false.
  EXPECT_FALSE(file.save(BackendSettings{.mirror_url = "m"}));
}

}  // namespace
}  // namespace brisel
