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

}  // namespace

TEST(JsonArrayRead, SameAsTheTreeReader) {
  const std::string texts[] = {
      // Taken.
      R"([])",
      " \t\r\n[ ] \n",
      R"([{"type":"file","oid":"ab","size":10,"path":"a.bin"}])",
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
  for (const auto& text : texts) {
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
}

TEST(JsonArrayRead, Members) {
  const std::string text =
      R"([{"path":"a\u002fb","size":5,"lfs":{"size":1,"size":-2},"path":"c\/d","n":null},)"
      R"( {"lfs":"x","size":1.5,"e":{},"a":[]}, 3])";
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
        EXPECT_EQ(size->number, Json(5u));
        auto inner = e.member("lfs", "size");
        ASSERT_TRUE(inner);
        EXPECT_EQ(inner->type, Json::value_t::number_integer);
        EXPECT_EQ(inner->number, Json(-2));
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
