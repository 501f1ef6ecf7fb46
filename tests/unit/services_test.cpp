// The listing's paging rule and filter; the maker's service records.
#include <gtest/gtest.h>

#include "commands/service_client.h"
#include "hub/listing_entries.h"
#include "hub/repo_listing.h"
#include "json/json_read.h"
#include "net/url.h"

using namespace brisel;

TEST(NextPageLink, Rule) {
  struct {
    const char* value;
    std::optional<std::string> next;
  } cases[] = {
      {"<https://h/p?cursor=2>; rel=\"next\"", "https://h/p?cursor=2"},
      {"<https://h/first>; rel=\"prev\", <https://h/n>; rel=\"next\"", "https://h/n"},
      // Empty brackets are passed over; the next rel="next" part counts.
      {"<>; rel=\"next\", <https://h/second>; rel=\"next\"", "https://h/second"},
      {">x<; rel=\"next\", <https://h/second>; rel=\"next\"", "https://h/second"},
      // A rel="next" part without brackets ends the search.
      {"https://h/a; rel=\"next\", <https://h/b>; rel=\"next\"", std::nullopt},
      {"<https://h/a>; rel=next", std::nullopt},
      {"<https://h/a>; REL=\"NEXT\"", std::nullopt},
      {"\t <https://h/a>;\trel=\"next\" \t", "https://h/a"},
      {"<https://h/\xC3\xA9>; rel=\"next\"", std::nullopt},
      {"<https://h/a>; rel=\"next\"\x7F", std::nullopt},
      {"", std::nullopt},
      {"<relative?x=1>; rel=\"next\"", "relative?x=1"},
  };
  // Each header value maps to its rel="next" link or to none. The cases check that a later
  // rel="next" part is found, that empty or reversed brackets are passed over, and that unquoted
  // or uppercased rel does not count. Tabs and spaces around the value are trimmed. Bytes outside
  // printable ASCII refuse the whole value, and a relative link is returned unchanged.
  for (auto& c : cases) EXPECT_EQ(next_page_link(c.value), c.next) << c.value;
}

TEST(KeepTreeEntry, Filter) {
  struct {
    const char* json;
    bool kept;
  } cases[] = {
      {R"({"type":"file","path":"model.gguf"})", true},
      {R"({"type":"directory","path":"model.gguf"})", false},
      {R"({"type":"file","path":".gitattributes"})", false},
      {R"({"type":"file","path":"sub/.gitattributes"})", false},
      {R"({"type":"file","path":"x.gitattributes"})", true},
      {R"({"type":"file","path":".gitattributes.bak"})", true},
      {R"({"type":"Directory"})", true},
      {R"({"path":7,"type":"file"})", true},
      {R"({})", true},
      {R"(42)", true},
      {R"("directory")", true},
      {R"([{"type":"directory"}])", true},
  };
  // An entry is left out only when it is an object whose type is exactly "directory" or whose path
  // is .gitattributes or ends in /.gitattributes. Non-objects, other case, other suffixes and
  // non-string paths are all kept.
  for (auto& c : cases) EXPECT_EQ(keep_tree_entry(Json::parse(c.json)), c.kept) << c.json;
}

TEST(TreeEntryLeftOut, SameForAnElementAsForItsTree) {
  // The listing reads pages element by element; each element must be left out (or kept) as the
  // tree of the same text is.
  const char* entries[] = {
      R"({"type":"file","path":"a","size":1,"lfs":{"size":2}})",
      R"({"type":"directory","path":"a"})",
      R"({"type":"file","path":"sub/.gitattributes"})",
      R"({"path":"","size":1})",
      R"({"size":1})",
      R"({"path":7})",
      R"({"path":"a","size":-1})",
      R"({"path":"a","size":1.5})",
      R"({"path":"a","size":9007199254740992})",
      R"({"path":"a","size":9007199254740991})",
      R"({"path":"a","lfs":{"size":-2}})",
      R"({"path":"a","lfs":"x","size":1})",
      R"({"path":"a","lfs":{"oid":"x"}})",
      // Of equal keys the last one counts, in an object member too.
      R"({"path":"a","size":-1,"size":1})",
      R"({"path":"a","lfs":{"size":-1},"lfs":{"size":1}})",
      R"({"path":"a","lfs":{"size":1},"lfs":{"size":-1}})",
      R"({"path":"a","lfs":{"size":-1},"lfs":5})",
      R"({"type":"directory","path":"a","type":"file"})",
      R"({"path":"a","path":""})",
      R"({})",
      R"(42)",
      R"([{"type":"directory"}])",
  };
  // Each entry is wrapped in brackets and read element by element, then parsed whole as a tree.
  // The two answers must match, so both readers treat duplicates, bad sizes and non-objects alike.
  for (const char* entry : entries) {
    // Stays empty if the callback is never called, which then fails the comparison unless the
    // tree's answer is empty too.
    std::optional<std::string_view> of_element;
    std::string out;
    ASSERT_TRUE(read_sorted_json_array(std::string("[") + entry + "]", out,
                                       [&](const JsonElement& e) {
                                         of_element = tree_entry_left_out(e);
                                         return true;
                                       }))
        << entry;
    auto tree = parse_sorted_json(entry);
    ASSERT_TRUE(tree) << entry;
    EXPECT_EQ(of_element, tree_entry_left_out(*tree)) << entry;
  }
}

TEST(UrlEncode, Bytes) {
  EXPECT_EQ(net::url_encode("0.1.0"), "0.1.0");
  // Only letters, digits and -._~ pass unchanged; every other byte, a slash, plus, space, newline,
  // zero byte or a byte above 0x7F, becomes % and two uppercase hex digits.
  EXPECT_EQ(net::url_encode("1.0 beta"), "1.0%20beta");
  EXPECT_EQ(net::url_encode("a/b+c"), "a%2Fb%2Bc");
  EXPECT_EQ(net::url_encode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(net::url_encode("\n"), "%0A");
  EXPECT_EQ(net::url_encode("-._~AZaz09"), "-._~AZaz09");
  EXPECT_EQ(net::url_encode(std::string("\0", 1)), "%00");
  // An empty current version still adds its parameter with an empty value, and the arch comes from
  // build_arch_name, so the expected text follows the build.
  EXPECT_EQ(
      update_check_address("http://s/api/v1/public", ""),
      std::string("http://s/api/v1/public/check-update?app_name=brisel&platform=linux&arch=") +
          build_arch_name() + "&current_version=");
}

TEST(UpdateReply, Accepted) {
  struct {
    const char* body;
    const char* data;
    bool success;
  } cases[] = {
      {R"({"success":true,"data":{"has_update":false,"is_required":false}})",
       R"({"has_update":false,"latest_version":null,"download_url":null,"release_notes":null,"is_required":false,"file_size":null,"checksum":null})",
       true},
      {" \t\r\n{\"data\":{\"is_required\":true,\"file_size\":-1,\"has_update\":true,"
       "\"latest_version\":\"0.2.0\",\"channel\":\"beta\"},\"success\":false,\"extra\":1}\n",
       R"({"has_update":true,"latest_version":"0.2.0","download_url":null,"release_notes":null,"is_required":true,"file_size":-1,"checksum":null})",
       false},
      {R"([true,[true,"1","u","n",false,9223372036854775807,"c"]])",
       R"({"has_update":true,"latest_version":"1","download_url":"u","release_notes":"n","is_required":false,"file_size":9223372036854775807,"checksum":"c"})",
       true},
      {R"({"success":true,"data":{"has_update":true,"is_required":false,"file_size":-9223372036854775808}})",
       R"({"has_update":true,"latest_version":null,"download_url":null,"release_notes":null,"is_required":false,"file_size":-9223372036854775808,"checksum":null})",
       true},
      // The service's own failure, without a record.
      {R"({"success":false,"data":null})", "null", false},
      // A repeated key that the record does not know is harmless.
      {R"({"success":true,"x":1,"x":2,"data":{"has_update":false,"is_required":false,"y":1,"y":2}})",
       R"({"has_update":false,"latest_version":null,"download_url":null,"release_notes":null,"is_required":false,"file_size":null,"checksum":null})",
       true},
  };
  // Data is dumped back in a fixed key order with every known field present, null where the reply
  // left it out. Unknown keys, surrounding whitespace and a trailing newline are ignored. The
  // array form gives success, then the seven fields in that same order. file_size spans the full
  // signed 64-bit range.
  for (auto& c : cases) {
    auto r = parse_update_reply(c.body);
    ASSERT_TRUE(r.has_value()) << c.body << ": " << r.error();
    EXPECT_EQ(r->success, c.success);
    EXPECT_EQ(r->data.dump(), c.data);
  }
}

TEST(UpdateReply, Refused) {
  const char* bodies[] = {
      R"({"success":true,"data":{"has_update":false}})",
      R"({"success":false,"data":{"has_update":false}})",
      R"({"success":true,"data":null})",
      R"({"success":true})",
      R"({"data":{"has_update":false,"is_required":false}})",
      R"({"success":"yes","data":{"has_update":false,"is_required":false}})",
      R"({"success":true,"data":{"has_update":false,"is_required":false,"file_size":1.5}})",
      R"({"success":true,"data":{"has_update":false,"is_required":false,"file_size":1e3}})",
      R"({"success":true,"data":{"has_update":false,"is_required":false,"file_size":9223372036854775808}})",
      R"({"success":true,"data":{"has_update":false,"is_required":false,"latest_version":3}})",
      R"({"success":true,"success":true,"data":{"has_update":false,"is_required":false}})",
      R"({"success":true,"data":{"has_update":false,"has_update":true,"is_required":false}})",
      R"([true,[true,null,null,null,false,null]])",
      R"([true,{"has_update":false,"is_required":false},1])",
      R"({"success":true,"data":{"has_update":false,"is_required":false}} x)",
      "\xEF\xBB\xBF{\"success\":true,\"data\":{\"has_update\":false,\"is_required\":false}}",
      "not json",
      "",
  };
  // Refused: data that is missing, null or lacks is_required while success is true; data without
  // is_required even when success is false; a wrong type; a fractional, exponent or out-of-range
  // file_size; a repeated known key; an array form of the wrong length; text after the reply;
  // leading bytes before it; empty or non-JSON text.
  for (const char* b : bodies) EXPECT_FALSE(parse_update_reply(b).has_value()) << b;
}

TEST(Feedback, BodyAndMessage) {
  // Keys come out sorted, and email appears only when given and non-empty: nullopt and "" both
  // leave it out, while a single space is kept.
  EXPECT_EQ(
      feedback_body("T", "C", std::nullopt, "0.1.0", "Linux x86_64"),
      R"({"app_name":"brisel","description":"C","platform":"Linux x86_64","title":"T","version":"0.1.0"})");
  EXPECT_EQ(feedback_body("T", "C", "", "v", "p"),
            R"({"app_name":"brisel","description":"C","platform":"p","title":"T","version":"v"})");
  // Quote, backslash, newline and other control bytes are escaped; other bytes pass through as
  // given.
  EXPECT_EQ(feedback_body("a\"b\\c\nd\x01", "\xC3\xA9", " ", "v", "p"),
            "{\"app_name\":\"brisel\",\"description\":\"\xC3\xA9\",\"email\":\" \",\"platform\":"
            "\"p\",\"title\":\"a\\\"b\\\\c\\nd\\u0001\",\"version\":\"v\"}");

  struct {
    const char* body;
    const char* message;
  } replies[] = {
      {R"({"success":true,"data":{"message":"Thanks"}})", "Thanks"},
      {R"({"success":true,"data":{"message":""}})", ""},
      {R"({"success":true,"data":null})", "Feedback submitted"},
      {R"({"success":true,"data":{}})", "Feedback submitted"},
      {R"({"success":true,"data":{"message":42}})", "Feedback submitted"},
      {R"({"success":true,"data":["message"]})", "Feedback submitted"},
  };
  // When data has no string message the default text is given, while an empty string message is
  // kept.
  for (auto& r : replies) {
    auto env = parse_feedback_reply(r.body);
    ASSERT_TRUE(env.has_value()) << r.body;
    EXPECT_EQ(feedback_message(env->data), r.message);
  }
  // A reply without data is refused, but success false with null data is accepted and reported as
  // not succeeded.
  EXPECT_FALSE(parse_feedback_reply(R"({"success":true})").has_value());
  auto refused = parse_feedback_reply(R"({"success":false,"data":null})");
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->success);
}

TEST(SortedJson, AgreesWithTheGeneralReader) {
  const char* texts[] = {
      R"([{"type":"file","path":"a.gguf","size":12,"lfs":{"size":5,"oid":"ab","pointerSize":1}}])",
      R"({"z":1,"a":[true,false,null],"m":{"y":-1,"b":2.5e-3}})",
      R"(  ["\u00e9\ud83d\ude00\n\t\"\\\/", "日本", -0, 0.5, 1E+2, 18446744073709551615,
           -9223372036854775808, 18446744073709551616, 1e-400]  )",
      R"({"dup":1,"dup":2})",
      R"([])",
      R"({})",
      R"("text")",
      R"(42)",
  };
  for (const char* t : texts) {
    auto ours = parse_sorted_json(t);
    ASSERT_TRUE(ours.has_value()) << t << ": " << ours.error();
    // For each text the sorted reader must dump the same text as the general reader, across
    // escapes, surrogate pairs, very large and very small numbers, and duplicate keys.
    EXPECT_EQ(ours->dump(), SortedJson::parse(t).dump()) << t;
  }
  auto page = parse_sorted_json(R"([{"type":"file","oid":"x","size":1}])");
  // Object keys come out sorted, whatever order the text had.
  EXPECT_EQ(page->dump(), R"([{"oid":"x","size":1,"type":"file"}])");
}

TEST(SortedJson, Refuses) {
  const char* texts[] = {
      "",        "[",           "[1,]",        "{\"a\":1,}",
      "{a:1}",   "[01]",        "[1.]",        "[.5]",
      "[1e]",    "[-]",         "[+1]",        "tru",
      "[1] x",   "\"\x01\"",    "\"\xFF\"",    "\"\xC0\xAF\"",
      "\"\\x\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"",
      "[1e400]", "\"abc",       "{\"a\" 1}",   "[NaN]",
  };
  for (const char* t : texts) EXPECT_FALSE(parse_sorted_json(t).has_value()) << t;
  // Nesting 200 deep is refused with the recursion message while 128 deep is accepted, so the
  // limit lies between them.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto r = parse_sorted_json(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos);
  EXPECT_TRUE(parse_sorted_json(std::string(128, '[') + std::string(128, ']')).has_value());
  // Where reading stopped: the column of the last character read, the offending one included;
  // at the end, the last character of the text; a line feed read starts the next line.
  const std::pair<const char*, const char*> stops[] = {
      {"[1,\n  x]", "expected value at line 2 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1.", "EOF while parsing a value at line 1 column 3"},
      {"[tru", "EOF while parsing a value at line 1 column 4"},
      {"[trve]", "expected ident at line 1 column 4"},
      {"[\"a\nb\"]",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
  };
  for (auto& [text, error] : stops) EXPECT_EQ(parse_sorted_json(text).error(), error) << text;
}
