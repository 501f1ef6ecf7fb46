/*
 * Tests the operation gate. default_grant returns the allow list used throughout, and
 * check_operation answers with an empty optional when allowed or a refusal message otherwise,
 * judging the operation name, the window label and whether the page is local. check_opener_url
 * limits which URLs may be opened, and glob_match is the pattern matcher with '*' and '?'.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

namespace brisel::shell {
namespace {

TEST(Permissions, ThePageGetsWhatItCallsAndNothingElse) {
  const Grant g = default_grant();
  // Exactly these operations pass for window "main" on the local page.
  for (const char* op : {"event.listen", "event.unlisten", "window.is_maximized", "window.minimize",
                         "window.toggle_maximize", "dialog.open", "opener.open_url"})
    EXPECT_FALSE(check_operation(g, "main", true, op).has_value()) << op;
  for (const char* op :
       {"window.start_dragging", "window.maximize", "window.unmaximize", "window.set_size",
        "window.close", "fs.write_file", "shell.spawn", "webview.create", ""}) {
    auto refusal = check_operation(g, "main", true, op);
    ASSERT_TRUE(refusal.has_value()) << op;
    EXPECT_EQ(*refusal, std::string("Operation ") + op + " is not allowed");
  }
}

TEST(Permissions, OnlyTheWindowMainAndOnlyTheLocalPage) {
  const Grant g = default_grant();
  // Each refusal kind has its own text; here the window label decides before the operation name is
  // looked at.
  EXPECT_EQ(*check_operation(g, "other", true, "window.minimize"),
            "Operation window.minimize refused for window 'other'");
  // The third argument false marks a page that is not local, refused even for an allowed
  // operation.
  EXPECT_EQ(*check_operation(g, "main", false, "window.minimize"),
            "Operation window.minimize refused: the page is not the application's own");
}

TEST(Permissions, OpenerScopeAllowsMailTelAndWebAddressesOnly) {
  const Grant g = default_grant();
  for (const char* url : {"mailto:someone@example.org", "tel:+123", "http://example.org/",
                          "https://example.org/a?b#c"})
    EXPECT_FALSE(check_opener_url(g, url).has_value()) << url;
  for (const char* url : {"ftp://example.org/", "file:///etc/passwd", "javascript:alert(1)",
                          "httpx://a", "smb://host/share", "xhttps://a"})
    EXPECT_EQ(*check_opener_url(g, url), std::string("Opening ") + url + " is not allowed") << url;
}

TEST(Permissions, GlobMatching) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("ma*", "main"));
  EXPECT_TRUE(glob_match("*", ""));
  // Each '*' may span any run of characters, but the literal parts must appear in pattern order.
  EXPECT_TRUE(glob_match("a*b*c", "a-x-b-y-c"));
  EXPECT_FALSE(glob_match("a*b*c", "a-x-c-y-b"));
  EXPECT_TRUE(glob_match("m?in", "main"));
  // The literal "s" has nothing to match in "http", so the pattern fails before reaching '*'.
  EXPECT_FALSE(glob_match("https://*", "http://x"));
}

}  // namespace
}  // namespace brisel::shell
