/*
 * Tests how a download keeps and checks a file's version. file_validator takes the ETag when it is
 * a quoted tag, weak or strong, and otherwise the Last-Modified date. if_range_value turns the
 * kept value into an If-Range value, and names_version_kept decides whether a 206 answer continues
 * the bytes already held.
 */
#include "engine/answer_head.h"

#include <gtest/gtest.h>

namespace brisel::engine {
namespace {

// Builds a 206 head with an optional ETag and an optional Last-Modified, so each case can leave
// either out.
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
  // An unquoted "v0" is not a tag, so the date beside it is kept instead.
  EXPECT_EQ(file_validator(head("v0", date)), date);  // not a tag
  EXPECT_EQ(file_validator(head(std::nullopt)), std::nullopt);
  EXPECT_EQ(if_range_value(std::string("\"v0\"")), "\"v0\"");
  EXPECT_EQ(if_range_value(date), date);
  // Only a strong tag or a date becomes an If-Range value; a weak tag gives none.
  EXPECT_EQ(if_range_value(std::string("W/\"v0\"")), std::nullopt);

  // Whether a 206 continues the bytes held: only when it names their version. Every kept
  // form against every answer form.
  const std::string other_date = "Mon, 14 Sep 2020 12:26:40 GMT";
  struct Case {
    const char* label;
    std::string kept;
    net::ResponseHead answer;
    bool same;
  };
  // The rules the cases hold: a kept strong tag matches only the same strong tag, a kept weak tag
  // matches the same tag in weak or strong form, and a kept date compares only Last-Modified,
  // whatever tag is beside it.
  const Case cases[] = {
      {"strong: the same tag", "\"v0\"", head("\"v0\""), true},
      {"strong: the same tag, any date beside", "\"v0\"", head("\"v0\"", other_date), true},
      {"strong: another tag", "\"v0\"", head("\"v1\"", date), false},
      {"strong: another weak tag", "\"v0\"", head("W/\"v1\""), false},
      {"strong: its weak form", "\"v0\"", head("W/\"v0\""), false},
      {"strong: no tag", "\"v0\"", head(std::nullopt), false},
      {"strong: a date only", "\"v0\"", head(std::nullopt, date), false},
      {"strong: not a tag", "\"v0\"", head("v0"), false},
      {"weak: the same tag", "W/\"v0\"", head("W/\"v0\""), true},
      {"weak: its strong form", "W/\"v0\"", head("\"v0\""), true},
      {"weak: another tag", "W/\"v0\"", head("W/\"v1\""), false},
      {"weak: no tag", "W/\"v0\"", head(std::nullopt), false},
      {"weak: a date only", "W/\"v0\"", head(std::nullopt, date), false},
      {"date: the same", date, head(std::nullopt, date), true},
      {"date: the same beside a tag", date, head("\"v9\"", date), true},
      {"date: another", date, head(std::nullopt, other_date), false},
      {"date: another beside a tag", date, head("\"v9\"", other_date), false},
      {"date: a tag only", date, head("\"v9\""), false},
      {"date: nothing", date, head(std::nullopt), false},
  };
  // The label is streamed into the failure message, so a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(names_version_kept(c.kept, c.answer), c.same) << c.label;
}

}  // namespace
}  // namespace brisel::engine
