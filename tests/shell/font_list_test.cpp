/*
 * Tests without_missing_families, which filters a CSS font-family list through a predicate, and
 * custom_property, which returns one custom property's value from a style sheet.
 */
#include "shell/font_list.h"

#include <gtest/gtest.h>

#include <set>

namespace brisel::shell {
namespace {

TEST(FontList, LeavesOutTheFamiliesWithoutAFont) {
  const std::set<std::string> installed{"Noto Sans SC", "DejaVu Sans", "Liberation Mono"};
  // Generic names such as system-ui, sans-serif and ui-monospace are kept without being in the
  // set, while unlisted named fonts are dropped.
  auto has = [&](const std::string& f) { return installed.count(f) > 0; };
  struct Case {
    const char* list;
    const char* expected;
  } cases[] = {
      {R"("General Sans", "Noto Sans SC", "Inter", system-ui, -apple-system, "Segoe UI", sans-serif)",
       R"("Noto Sans SC", system-ui, sans-serif)"},
      {R"('Inter','DejaVu Sans',serif)", R"('DejaVu Sans', serif)"},
      {R"("Missing, With Comma", system-ui)", "system-ui"},
      {R"(ui-monospace, SFMono-Regular, Menlo, "Liberation Mono", monospace)",
       R"(ui-monospace, "Liberation Mono", monospace)"},
      {R"(Unquoted Name, DejaVu Sans, sans-serif)", "DejaVu Sans, sans-serif"},
      {R"("Inter")", ""},
      {"", ""},
  };
  // The cases show that kept names keep their quotes, a comma inside quotes does not split a name,
  // survivors are rejoined with ", ", and nothing left gives an empty string.
  for (const auto& c : cases)
    EXPECT_EQ(without_missing_families(c.list, has), c.expected) << c.list;
}

TEST(FontList, ReadsACustomPropertyOfAStyleSheet) {
  const std::string sheet =
      R"(@layer theme{:root,:host{--font-mono:ui-monospace;--font-sans:"A B", sans-serif;--x:1}})";
  // The value runs to the next ';', keeping the inner quotes and the space after the comma.
  EXPECT_EQ(custom_property(sheet, "--font-sans"), R"("A B", sans-serif)");
  EXPECT_EQ(custom_property(sheet, "--font-mono"), "ui-monospace");
  EXPECT_EQ(custom_property(sheet, "-sans"), "");  // the tail of another name does not count
  EXPECT_EQ(custom_property(sheet, "--font-serif"), "");
}

}  // namespace
}  // namespace brisel::shell
