#include "engine/answer_head.h"

#include <gtest/gtest.h>

namespace brisel::engine {
namespace {

net::ResponseHead head(std::optional<std::string> etag, std::optional<std::string> date = {}) {
  net::ResponseHead h;
  h.status = 206;
  if (etag) h.headers.add("ETag", *etag);
  if (date) h.headers.add("Last-Modified", *date);
  return h;
}

TEST(AnswerHead, EveryVersionTagIsKeptAndCompared) {
  const std::string date = "Sun, 13 Sep 2020 12:26:40 GMT";
  // What is kept: the ETag, weak or strong, else the date; If-Range only a strong tag or a date.
  EXPECT_EQ(file_validator(head("\"v0\"", date)), "\"v0\"");
  EXPECT_EQ(file_validator(head("W/\"v0\"", date)), "W/\"v0\"");
  EXPECT_EQ(file_validator(head("v0", date)), date);  // not a tag
  EXPECT_EQ(file_validator(head(std::nullopt)), std::nullopt);
  EXPECT_EQ(if_range_value(std::string("\"v0\"")), "\"v0\"");
  EXPECT_EQ(if_range_value(date), date);
  EXPECT_EQ(if_range_value(std::string("W/\"v0\"")), std::nullopt);

  struct Case {
    const char* label;
    std::string kept;
    net::ResponseHead answer;
    bool other;
  };
  const Case cases[] = {
      {"weak, same", "W/\"v0\"", head("W/\"v0\""), false},
      {"weak, replaced", "W/\"v0\"", head("W/\"v1\""), true},
      {"weak kept, strong answer of the same tag", "W/\"v0\"", head("\"v0\""), false},
      {"strong, replaced by a weak tag", "\"v0\"", head("W/\"v1\""), true},
      {"strong, same", "\"v0\"", head("\"v0\"", date), false},
      {"a tag kept, the answer names a date only", "W/\"v0\"", head(std::nullopt, date), false},
      {"a date kept, replaced", date, head(std::nullopt, "Mon, 14 Sep 2020 12:26:40 GMT"), true},
      {"a date kept, same date beside a tag", date, head("\"v9\"", date), false},
      {"a date kept, the answer names a tag only", date, head("\"v9\""), false},
  };
  for (const Case& c : cases) EXPECT_EQ(names_other_version(c.kept, c.answer), c.other) << c.label;
}

}  // namespace
}  // namespace brisel::engine
