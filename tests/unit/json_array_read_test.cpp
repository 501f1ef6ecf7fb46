// The element reader of listing pages against the tree reader it stands in for: the same
// texts are taken or refused, and each element comes out as the tree's value is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "json/json_read.h"
#include "json/json_write.h"

using namespace brisel;

namespace {

std::string nested(size_t depth) {
  return std::string(depth - 1, '[') + "{}" + std::string(depth - 1, ']');
}

// The elements as the tree reader reads and append_json writes them; nothing when it refuses
// the text or the text is no array.
std::optional<std::vector<std::string>> tree_elements(std::string_view text) {
  auto parsed = parse_sorted_json(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *parsed) out.push_back(json_text(e));
  return out;
}

// The reader takes and refuses `text` as the tree reader does, hands each element's text to
// its caller as the tree's value is written, and leaves out what the caller refuses.
void expect_as_the_tree(const std::string& text) {
  auto expected = tree_elements(text);
  // Every element kept, then every second one left out.
  for (int drop_odd = 0; drop_odd < 2; ++drop_odd) {
    std::string out = "before";
    size_t n = 0;
    std::vector<std::string> seen;
    bool ok = read_sorted_json_array(text, out, [&](const JsonElement& e) {
      seen.emplace_back(e.text());
      return !(drop_odd && n++ % 2 == 1);
    });
    ASSERT_EQ(ok, expected.has_value()) << text;
    if (!ok) {
      EXPECT_EQ(out, "before") << text;
      continue;
    }
    EXPECT_EQ(seen, *expected) << text;
    std::string want = "before";
    bool first = true;
    for (size_t k = 0; k < expected->size(); ++k) {
      if (drop_odd && k % 2 == 1) continue;
      if (!first) want += ',';
      first = false;
      want += (*expected)[k];
    }
    EXPECT_EQ(out, want) << text;
  }
}

}  // namespace

TEST(JsonArrayRead, SameAsTheTreeReader) {
  const std::string texts[] = {
      // Taken.
      R"([])",
      " \t\r\n[ ] \n",
      R"([{"type":"file","oid":"ab","size":10,"path":"a.bin"}])",
      // The usual entry's shape, read in one pass: plain keys, strings and integers, and one
      // level of objects of the same kind; white space of every kind between the tokens.
      R"([{"type":"file","oid":"ab","size":10,"lfs":{"size":3,"oid":"c","pointerSize":134},"path":"a"}])",
      "[{\"b\" :\t1 ,\n\"a\"\r: \"x\" ,\"c\":{ \"z\" : 2 , \"y\":\"w\" } }\n]",
      R"([{"n":0,"m":1234567890123456789,"o":12345678901234567890,"p":18446744073709551616}])",
      // Shapes the one pass leaves to the general steps, next to ones it takes.
      R"([{"a":{}}, {"a":{"b":{}}}, {"a":[1]}, {"a":true}, {"a":-1}, {"a":1.0}, {"a":1}])",
      R"([{"a":"A","b":1}, {"a":1,"b":2}, {"a":1,"b":{"c":1,"c":2}}, {"a":1}])",
      R"([{"b":1,"a":2,"ab":3,"B":4,"":5}, {"z":{"y":{"x":1,"w":2},"v":[{"u":1,"t":2}]}}])",
      // Duplicate keys: the last one read stays, at the place of its key.
      R"([{"k":1,"a":0,"k":2}, {"o":{"s":1,"s":"x"},"o":{"s":3}}])",
      // Strings: escapes are decoded and written again; other bytes stand as they are.
      R"([{"p":"a\/b\"c\\d\n\t\b\f\r\u0001\u00e9\ud83d\ude00"}, {"p":"é😀","\u0061":1}])",
      "[\"\x7f\", \"caf\xc3\xa9\"]",
      // Numbers as the tree reader keeps them.
      R"([0, -0, 7, -7, 1.5, 1e2, 1E+2, -2.5e-3, 1e-400, 18446744073709551615,
          18446744073709551616, -9223372036854775808, -9223372036854775809, 10.0])",
      R"([true, false, null, "x", [], {}, [[1, [2]], {"a": []}], {"s": {}}])",
      " [ { \"a\" : 1 , \"b\" : [ 1 , 2 ] } , 3 ] ",
      "[" + nested(127) + "]",
      // Refused (or no array).
      R"({"a":1})",
      R"("text")",
      R"(5)",
      "",
      "[",
      R"([1,])",
      R"([1 2])",
      R"([1] x)",
      R"([{"a":1,}])",
      R"([{"a" 1}])",
      R"([{1:2}])",
      R"([01])",
      R"([{"a":01}])",
      R"([{"a":1 "b":2}])",
      R"([{"a":{"b":1,}}])",
      R"([{"a":{"b" 1}}])",
      R"([{"a":"x})",
      R"([{"a":1)",
      R"([-])",
      R"([1.])",
      R"([1e])",
      R"([1e400])",
      R"([tru])",
      R"(["\x"])",
      R"(["\ud800"])",
      R"(["\udc00"])",
      R"(["\u12"])",
      "[\"a\x01\"]",
      "[\"\xff\"]",
      "[\"\xc3\"]",
      "[\"unterminated",
      "[" + nested(128) + "]",
      nested(200),
  };
  for (const auto& text : texts) expect_as_the_tree(text);
}

TEST(JsonArrayRead, StringsOfEveryLengthAndPlace) {
  // Strings are scanned several bytes at a time: a byte that cannot stand as it is (an escape,
  // a byte outside ASCII, a control character, invalid UTF-8) is found at every place of
  // strings around those steps, in a key, a value and an element near the text's end.
  const std::string specials[] = {"",     "\\n",  "\\\"", "\\u00e9", "\xc3\xa9",
                                  "\x7f", "\x01", "\xff", "\xc3"};
  for (size_t n = 0; n <= 40; ++n)
    for (const auto& special : specials)
      for (size_t at = 0; at <= n; ++at) {
        const std::string str = std::string(at, 'a') + special + std::string(n - at, 'b');
        expect_as_the_tree("[{\"" + str + "\":1,\"k\":\"" + str + "\"}]");
        expect_as_the_tree("[1,\"" + str + "\"]");
        if (special.empty()) break;
      }
}

TEST(JsonArrayRead, Members) {
  const std::string text =
      R"([{"path":"a\u002fb","size":5,"lfs":{"size":1,"size":-2},"path":"c\/d","n":null},)"
      R"( {"lfs":"x","size":1.5,"e":{},"a":[]}, 3,)"
      R"( {"type":"file","size":5,"lfs":{"size":7,"oid":"x"},"path":"p"}])";
  std::vector<std::function<void(const JsonElement&)>> checks = {
      [](const JsonElement& e) {
        ASSERT_TRUE(e.is_object());
        EXPECT_FALSE(e.empty());
        auto path = e.member("path");
        ASSERT_TRUE(path);
        EXPECT_EQ(path->type, Json::value_t::string);
        EXPECT_EQ(path->string, "c/d");  // the last of the two
        auto size = e.member("size");
        ASSERT_TRUE(size);
        EXPECT_EQ(size->number(), Json(5u));
        auto inner = e.member("lfs", "size");
        ASSERT_TRUE(inner);
        EXPECT_EQ(inner->type, Json::value_t::number_integer);
        EXPECT_EQ(inner->number(), Json(-2));
        EXPECT_EQ(e.member("n")->type, Json::value_t::null);
        EXPECT_FALSE(e.member("missing"));
        EXPECT_FALSE(e.member("lfs", "missing"));
        EXPECT_FALSE(e.member("path", "size"));  // not an object
      },
      [](const JsonElement& e) {
        EXPECT_EQ(e.member("lfs")->type, Json::value_t::string);
        EXPECT_EQ(e.member("lfs")->string, "x");
        EXPECT_FALSE(e.member("lfs", "size"));
        EXPECT_EQ(e.member("size")->type, Json::value_t::number_float);
        EXPECT_TRUE(e.member("e")->empty);
        EXPECT_TRUE(e.member("a")->empty);
        EXPECT_EQ(e.member("a")->type, Json::value_t::array);
      },
      [](const JsonElement& e) {
        EXPECT_FALSE(e.is_object());
        EXPECT_EQ(e.type(), Json::value_t::number_unsigned);
        EXPECT_FALSE(e.member("size"));
      },
      [](const JsonElement& e) {  // the usual shape, read in one pass
        ASSERT_TRUE(e.is_object());
        EXPECT_EQ(e.member("type")->string, "file");
        EXPECT_EQ(e.member("size")->number(), Json(5u));
        EXPECT_EQ(e.member("lfs", "size")->number(), Json(7u));
        EXPECT_EQ(e.member("lfs", "oid")->string, "x");
        EXPECT_EQ(e.member("path")->string, "p");
        EXPECT_FALSE(e.member("oid"));
        // Each object member's own members follow it.
        std::vector<std::pair<std::string, std::string>> noted;
        for (size_t k = 0; k < e.members(); ++k) {
          const int parent = e.member_parent(k);
          noted.emplace_back(parent < 0 ? "" : std::string(e.member_key(parent)),
                             std::string(e.member_key(k)));
        }
        std::sort(noted.begin(), noted.end());
        const std::vector<std::pair<std::string, std::string>> want = {
            {"", "lfs"}, {"", "path"}, {"", "size"}, {"", "type"}, {"lfs", "oid"}, {"lfs", "size"}};
        EXPECT_EQ(noted, want);
        for (size_t k = 0; k < e.members(); ++k) {
          if (e.member_parent(k) >= 0) {
            EXPECT_LT(static_cast<size_t>(e.member_parent(k)), k);
          }
        }
      },
  };
  std::string out;
  size_t k = 0;
  ASSERT_TRUE(read_sorted_json_array(text, out, [&](const JsonElement& e) {
    if (k < checks.size()) checks[k](e);
    ++k;
    return true;
  }));
  EXPECT_EQ(k, checks.size());
}

TEST(JsonArrayRead, DepthBound) {
  std::string out;
  auto keep = [](const JsonElement&) { return true; };
  EXPECT_TRUE(read_sorted_json_array("[[[1]]]", out, keep, 3));
  EXPECT_FALSE(read_sorted_json_array("[[[[1]]]]", out, keep, 3));
  EXPECT_TRUE(read_sorted_json_array(R"([{"a":{"b":1}}])", out, keep, 3));
  EXPECT_FALSE(read_sorted_json_array(R"([{"a":{"b":1}}])", out, keep, 2));
  EXPECT_FALSE(read_sorted_json_array(R"([{"a":1}])", out, keep, 1));
  EXPECT_FALSE(read_sorted_json_array("[]", out, keep, 0));
}

TEST(JsonArrayRead, RepeatedKeys) {
  // Each element, and whether a key occurs twice in one of its objects; the tree reader's
  // report of the same text must say the same of every element.
  const struct {
    const char* element;
    bool repeated;
  } cases[] = {
      {R"({"path":"a","size":5,"size":99999999999})", true},
      {R"({"path":"a","type":"file","path":"b"})", true},
      {R"({"path":"a","lfs":{"size":1,"oid":"x","size":2}})", true},
      {R"({"path":"a","z":[1,{"k":1,"k":1}]})", true},
      {R"({"path":"a","si\u007ae":1,"size":2})", true},  // the same key once decoded
      {R"({"path":"a","Size":1,"size":2})", false},
      {R"({"path":"a","lfs":{"size":1},"size":1})", false},
      {R"([{"k":1,"k":2}])", true},
      {R"({})", false},
      {R"(7)", false},
  };
  std::string text = "[";
  for (const auto& c : cases) text += std::string(text.size() > 1 ? "," : "") + c.element;
  text += "]";
  std::set<std::string> duplicates;
  ASSERT_TRUE(parse_sorted_json(text, duplicates));
  std::vector<bool> got;
  std::string out;
  ASSERT_TRUE(read_sorted_json_array(text, out, [&](const JsonElement& e) {
    got.push_back(e.repeated_key());
    return true;
  }));
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    const std::string prefix = "/" + std::to_string(i) + "/";
    const bool in_tree = std::any_of(duplicates.begin(), duplicates.end(), [&](auto& p) {
      return p.compare(0, prefix.size(), prefix) == 0;
    });
    EXPECT_EQ(got[i], cases[i].repeated) << cases[i].element;
    EXPECT_EQ(in_tree, cases[i].repeated) << cases[i].element;
  }
}
