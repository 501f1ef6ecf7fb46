/*
 * Checks that json_text and append_json write the same text as the JSON library's own dump(), both
 * for plain values and for a sorted tree parsed from text, and that bytes that are not valid UTF-8
 * come out as the U+FFFD replacement character.
 */
#include "json/json_write.h"

#include <gtest/gtest.h>

namespace brisel {
namespace {

TEST(JsonWrite, SameTextAsTheLibrary) {
  Json values[] = {
      nullptr,
      true,
      -5,
      uint64_t(18446744073709551615ull),
      0.0,
      1.5,
      -2.25e-7,
      "plain",
      "quote \" back \\ nl \n tab \t cr \r bs \b ff \f ctl \x01 del \x7f",
      "模型 / 😀",
      Json::array({1, "a", Json::object()}),
      Json{{"z", 1}, {"a", Json{{"nested", Json::array()}}}, {"m", nullptr}},
  };
  // Each value's dump() is streamed on failure so the differing value is named.
  for (auto& v : values) EXPECT_EQ(json_text(v), v.dump()) << v.dump();
  SortedJson sorted = SortedJson::parse(R"({"b":[1,{"y":2,"x":1}],"a":"s"})");
  std::string out;
  append_json(out, sorted);
  EXPECT_EQ(out, sorted.dump());
}

TEST(JsonWrite, InvalidUtf8IsReplaced) {
  EXPECT_EQ(json_text(Json(std::string("a\xff") + "b\xC3")),
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"");
  EXPECT_EQ(json_text(Json(std::string("\xED\xA0\x80"))),
            "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");  // an encoded surrogate is not UTF-8
}

}  // namespace
}  // namespace brisel
