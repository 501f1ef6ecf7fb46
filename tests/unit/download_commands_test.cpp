/*
 * Tests parse_file_spec and parse_file_specs on JSON download specs. In the object form, fields
 * are matched by name, unknown keys are skipped and sha256 may be null. The four-element array
 * form sets the fields by position. Each refusal is checked for its exact error text, naming the
 * bad value and what was expected.
 */
#include "commands/download.h"

#include <gtest/gtest.h>

namespace brisel {
namespace {

TEST(FileDownloadSpec, ObjectAndArrayFormsAndTheirRefusals) {
  auto ok =
      parse_file_spec(SortedJson::parse(R"({"filename":"a/b","size":5,"sha256":null,"x":1})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->filename, "a/b");
  EXPECT_EQ(ok->size, 5u);
  EXPECT_FALSE(ok->sha256);
  // The size is the largest u64 value, so it must parse without rounding or overflow. The fourth
  // element becomes rename_to.
  auto arr = parse_file_spec(SortedJson::parse(R"(["n", 18446744073709551615, "ab", "r"])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->size, 18446744073709551615ull);
  EXPECT_EQ(*arr->rename_to, "r");

  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"size":1})", "missing field `filename`"},
      {R"({"filename":"a"})", "missing field `size`"},
      {R"({"filename":"a","size":-3})", "invalid value: integer `-3`, expected u64"},
      {R"({"filename":"a","size":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"filename":"a","size":"7"})", "invalid type: string \"7\", expected u64"},
      {R"({"filename":"a","size":1,"sha256":3})", "invalid type: integer `3`, expected a string"},
      {R"(["a", 1])", "invalid length 2, expected struct FileDownloadSpec with 4 elements"},
      {R"(["a", 1, null, null, null])", "invalid length 5, expected fewer elements in array"},
      {R"("a")", "invalid type: string \"a\", expected struct FileDownloadSpec"},
  };
  for (auto& c : cases) {
    auto r = parse_file_spec(SortedJson::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
  // A list of specs must be a JSON array: an object is refused as a map.
  auto list = parse_file_specs(SortedJson::parse(R"({"a":1})"));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace brisel
