#include "models/part_meta.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "models/side_file_lock.h"

#include "json/json.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

namespace brisel {
namespace {

namespace fs = std::filesystem;

PartMeta sample() {
  PartMeta m;
  m.downloaded_bytes = 500;
  m.total_size = 900;
  m.final_path = "/data/模型/a \"b\".gguf";
  m.part_path = "/data/模型/id.part";
  m.repo_id = "o/r";
  m.filename = "sub/a.gguf";
  return m;
}

TEST(PartMeta, ExactWrittenForm) {
  PartMeta m = sample();
  m.final_path = "C:\\x\ty";
  EXPECT_EQ(part_meta_text(m),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"downloaded_bytes\": 500,\n"
            "  \"total_size\": 900,\n"
            "  \"final_path\": \"C:\\\\x\\ty\",\n"
            "  \"part_path\": \"/data/模型/id.part\",\n"
            "  \"sha256_expected\": null,\n"
            "  \"repo_id\": \"o/r\",\n"
            "  \"filename\": \"sub/a.gguf\"\n"
            "}");
}

TEST(PartMeta, OneLineFormIsTheLibrarysCompactTextAndReadsBack) {
  PartMeta m = sample();
  m.sha256_expected = std::string(64, 'a');
  m.filename = "bad \xff byte \"quoted\" \n line";
  std::string line = "kept:";
  append_part_meta_line(line, m);
  PartMeta lossy = m;
  lossy.filename = "bad \xef\xbf\xbd byte \"quoted\" \n line";
  auto read = parse_part_meta(std::string_view(line).substr(5));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, lossy);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // The same text the pretty form has, without its layout.
  EXPECT_EQ(line.substr(5), Json::parse(part_meta_text(m)).dump());
}

TEST(PartMeta, RoundTripThroughFiles) {
  auto dir = fs::temp_directory_path() / ("pm-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (auto digest : {std::optional<std::string>{}, std::optional<std::string>{"ab12"}}) {
    PartMeta m = sample();
    m.sha256_expected = digest;
    ASSERT_TRUE(save_part_meta(dir, "id", m).has_value());
    auto back = load_part_meta(dir, "id");
    ASSERT_TRUE(back.has_value());
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(**back, m);
  }
  // Another schema version reads as nothing; parse alone accepts it.
  PartMeta v2 = sample();
  v2.schema_version = 2;
  ASSERT_TRUE(save_part_meta(dir, "id", v2).has_value());
  EXPECT_FALSE(load_part_meta(dir, "id")->has_value());
  EXPECT_TRUE(parse_part_meta(part_meta_text(v2)).has_value());
  // Remove: only the partial file present, then nothing present.
  fs::remove(meta_path_for(dir, "id"));
  std::ofstream(part_path_for(dir, "id")) << "x";
  EXPECT_TRUE(remove_part_files(dir, "id").has_value());
  EXPECT_FALSE(fs::exists(part_path_for(dir, "id")));
  EXPECT_TRUE(remove_part_files(dir, "id").has_value());
  EXPECT_FALSE(load_part_meta(dir, "id")->has_value());
  // A side file that is not a record fails with the JSON text as Network.
  std::ofstream(meta_path_for(dir, "bad")) << "{\"schema_version\":1}";
  auto bad = load_part_meta(dir, "bad");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, ErrorKind::Network);
  EXPECT_NE(bad.error().detail.find("missing field `downloaded_bytes`"), std::string::npos);
  fs::remove_all(dir);
}

// The file's version is a key of its own, written only when known: a side file without it is
// the one written before, and reads back with none; one with it keeps it through every form.
TEST(PartMeta, TheValidatorIsWrittenOnlyWhenKnownAndReadsBack) {
  PartMeta m = sample();
  const std::string without = part_meta_text(m);
  EXPECT_EQ(without.find("validator"), std::string::npos);
  for (const char* v : {"\"abc123\"", "Tue, 15 Nov 1994 08:12:31 GMT"}) {
    m.validator = v;
    const std::string text = part_meta_text(m);
    EXPECT_TRUE(text.ends_with(fmt::format(",\n  \"validator\": {}\n}}", Json(v).dump()))) << text;
    auto read = parse_part_meta(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, m);
    std::string line;
    append_part_meta_line(line, m);
    EXPECT_EQ(line, Json::parse(text).dump());
    auto from_line = parse_part_meta(line);
    ASSERT_TRUE(from_line);
    EXPECT_EQ(*from_line, m);
  }
  auto old = parse_part_meta(without);
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->validator.has_value());
  auto null = parse_part_meta(R"({"schema_version":1,"downloaded_bytes":1,"total_size":2,)"
                              R"("final_path":"f","part_path":"p","repo_id":"r","filename":"n",)"
                              R"("validator":null})");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->validator.has_value());
  auto twice = parse_part_meta(R"({"validator":"\"a\"","validator":"\"b\""})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().description.find("duplicate field `validator`"), std::string::npos);
}

TEST(PartMeta, ReaderAcceptsLenientForms) {
  std::string text = part_meta_text(sample());
  std::vector<std::string> ok = {
      text + "\n",
      [&] {
        std::string crlf;
        for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return crlf;
      }(),
      R"({"priority":3,"nested":{"a":[1,{"b":null}]},"schema_version":1,"downloaded_bytes":1,)"
      R"("total_size":2,"final_path":"f","part_path":"p","repo_id":"r","filename":"n"})",
      R"([1,1,2,"f","p",null,"r","n"])",
      R"([1,1,2,"f","p","abc","r","n"])",
  };
  for (auto& t : ok) EXPECT_TRUE(parse_part_meta(t).has_value()) << t;
  auto no_digest = parse_part_meta(
      R"({"schema_version":1,"downloaded_bytes":1,"total_size":2,"final_path":"f","part_path":"p","repo_id":"r","filename":"\u6a21\ud83d\ude00"})");
  ASSERT_TRUE(no_digest.has_value());
  EXPECT_FALSE(no_digest->sha256_expected.has_value());
  EXPECT_EQ(no_digest->filename, "模😀");
}

// The record's texts and positions follow serde_json's reader, which these cases were checked
// against; the lexing errors are the strict reader's own.
TEST(PartMeta, ReaderErrors) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{\"schema_version\":1,\"schema_version\":1}",
       "duplicate field `schema_version` at line 1 column 36"},
      {"{\"schema_version\":[1]}", "invalid type: sequence, expected u32 at line 1 column 18"},
      {"{\"final_path\":{\"a\":1}}", "invalid type: map, expected a string at line 1 column 14"},
      {"{\"schema_version\":1,\"downloaded_bytes\":1,\"total_size\":2,\"final_path\":\"f\",\"part_"
       "path\":\"p\",\"repo_id\":\"r\",\"filename\":\"n\",}",
       "trailing comma at line 1 column 119"},
      {"{\"schema_version\":1,\"downloaded_bytes\":1,\"total_size\":2,\"final_path\":\"f\",\"part_"
       "path\":\"p\",\"repo_id\":\"r\",\"filename\":\"n\",",
       "EOF while parsing a value at line 1 column 118"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1,1,2,\"f\",\"p\",null,\"r\",\"n\",]", "trailing comma at line 1 column 29"},
      {"[1,1,2,\"f\",\"p\",null,\"r\",\"n\", 9]", "trailing characters at line 1 column 30"},
      {"[1,1,2,\"f\",\"p\",null,\"r\",\"n\"\n 9]", "trailing characters at line 2 column 2"},
      {"[1,1,2,\"f\",\"p\",null,\"r\",\"n\" 9]", "trailing characters at line 1 column 29"},
      {"{\"schema_version\":-0,\"downloaded_bytes\":1,\"total_size\":2,\"final_path\":\"f\",\"part_"
       "path\":\"p\",\"repo_id\":\"r\",\"filename\":\"n\"}",
       "invalid type: floating point `-0`, expected u32 at line 1 column 20"},
      {"{\"schema_version\":1,\"downloaded_bytes\":18446744073709551616}",
       "invalid type: floating point `18446744073709552000`, expected u64 at line 1 column 59"},
      {"{\"schema_version\":1e20}",
       "invalid type: floating point `100000000000000000000`, expected u32 at line 1 column 22"},
      {"{\"schema_version\":-", "EOF while parsing a value at line 1 column 19"},
      {"{\"schema_version\":1.", "EOF while parsing a value at line 1 column 20"},
      {"{\"final_path\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"final_path\":\"\\ud800", "EOF while parsing a string at line 1 column 21"},
      {"{\"schema_version\":-9223372036854775809}",
       "invalid type: floating point `-9223372036854776000`, expected u32 at line 1 column 38"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF"
       "{}",
       "expected value at line 1 column 1"},
      {"5", "invalid type: integer `5`, expected struct PartMeta at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct PartMeta at line 1 column 3"},
      {"[1,1,2,\"f\",\"p\",null,\"r\"]",
       "invalid length 7, expected struct PartMeta with 8 elements at line 1 column 24"},
      {"[1,1,2,\"f\",\"p\",null,\"r\",\"n\",9]", "trailing characters at line 1 column 29"},
      {"{\"schema_version\":1,\"downloaded_bytes\":1,\"final_path\":\"f\",\"part_path\":\"p\","
       "\"repo_id\":\"r\",\"filename\":\"n\"}",
       "missing field `total_size` at line 1 column 103"},
      {"{\"schema_version\":1,\"downloaded_bytes\":-5}",
       "invalid value: integer `-5`, expected u64 at line 1 column 41"},
      {"{\"schema_version\":1.5}",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 21"},
      {"{\"schema_version\":4294967296}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {"{\"final_path\":5}", "invalid type: integer `5`, expected a string at line 1 column 15"},
      {"{\"schema_version\":1,\"downloaded_bytes\":1,\"total_size\":2,\"final_path\":\"f\",\"part_"
       "path\":\"p\",\"repo_id\":\"r\",\"filename\":\"n\"} x",
       "trailing characters at line 1 column 120"},
      {"{\"final_path\":\"\\u0041\\ud800x\"}",
       "lone leading surrogate in hex escape at line 1 column 28"},
      {"{\"final_path\":\"\\uZZ00\"}", "invalid escape at line 1 column 18"},
      {"{\"final_path\":null}", "invalid type: null, expected a string at line 1 column 18"},
      {"{\"schema_version\" :1, \"schema_version\" : 1}",
       "duplicate field `schema_version` at line 1 column 39"},
      {"{\"sha256_expected\":5}",
       "invalid type: integer `5`, expected a string at line 1 column 20"},
      {"{\"x\":[1,]}", "expected value at line 1 column 9"},
      {"{\"x\":{\"a\":1,}}", "key must be a string at line 1 column 13"},
      {"{\"final_path\":\"a", "EOF while parsing a string at line 1 column 16"},
      {"\"}", "EOF while parsing a string at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"{\"schema_version\":true}",
       "invalid type: boolean `true`, expected u32 at line 1 column 22"},
      // A skipped value may nest 127 levels below the record, no more.
      {std::string("{\"x\":") + std::string(200000, '['),
       "recursion limit exceeded at line 1 column 133"},
      {std::string("{\"x\":") + std::string(127, '[') + std::string(127, ']'),
       "EOF while parsing an object at line 1 column 259"},
      {std::string("{\"final_path\":") + std::string(200000, '['),
       "invalid type: sequence, expected a string at line 1 column 14"},
  };
  for (auto& c : cases) {
    auto r = parse_part_meta(c.text);
    ASSERT_FALSE(r.has_value()) << c.text.substr(0, 80);
    EXPECT_EQ(json_error_to_text(r.error()).detail, c.error) << c.text.substr(0, 80);
  }
}

TEST(PartMeta, PathHelpers) {
  EXPECT_EQ(part_path_for("/a/b", "id"), fs::path("/a/b/id.part"));
  EXPECT_EQ(meta_path_for("/a/b/", "id"), fs::path("/a/b/id.part.meta"));
  EXPECT_EQ(meta_path_for("", "id"), fs::path("id.part.meta"));
}

// Whether a descriptor of its own (as another process would open it) can lock the file now.
bool lockable(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(SideFileLock, TheLockStaysWithTheNameAcrossRewrites) {
  auto dir = fs::temp_directory_path() / ("claim-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path meta = meta_path_for(dir, "id");
  {
    // Taken before the side file exists: its first write locks it.
    auto side_file_lock = SideFileLock::take(meta);
    ASSERT_TRUE(side_file_lock.has_value());
    EXPECT_FALSE(SideFileLock::take(meta).has_value());
    for (uint64_t held : {100u, 200u}) {
      PartMeta m = sample();
      m.downloaded_bytes = held;
      ASSERT_TRUE(save_part_meta(dir, "id", m).has_value());
      EXPECT_FALSE(lockable(meta)) << held;
      EXPECT_EQ((*load_part_meta(dir, "id"))->downloaded_bytes, held);
    }
  }
  EXPECT_TRUE(lockable(meta));
  {
    // Taken on a side file there: held by a descriptor of its own.
    auto side_file_lock = SideFileLock::take(meta);
    ASSERT_TRUE(side_file_lock.has_value());
    EXPECT_FALSE(lockable(meta));
  }
  // Held by another descriptor (another process's transfer): not taken, also after waiting.
  int other = ::open(meta.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(SideFileLock::take(meta, std::chrono::milliseconds(30)).has_value());
  ::close(other);
  EXPECT_TRUE(SideFileLock::take(meta).has_value());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brisel
