/*
 * Tests the content-policy helpers. base_policy returns a fixed four-directive policy, and
 * policy_for_page builds on it for one page: it adds global and per-page hashes to script-src and
 * a nonce to style-src, creating either directive when it is absent. prepare_entry_page writes a
 * policy into the entry HTML as a meta tag right after the opening head tag and puts the real
 * nonce in place of the style placeholder.
 */
#include "shell/content_policy.h"

#include <gtest/gtest.h>

namespace brisel::shell {
namespace {

// The first list holds hashes added for every page; the second maps a page path to its own extra
// hashes, here for "/index.html" only.
const ScriptHashes kHashes{{"'sha256-module='"}, {{"/index.html", {"'sha256-inline='"}}}};

TEST(ContentPolicy, BasePolicyHasItsFourDirectives) {
  EXPECT_EQ(base_policy(),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; "
            "img-src 'self' asset: https://localhost:14200 data:");
}

TEST(ContentPolicy, ScriptSourcesGainTheModuleAndThePagesOwnHashes) {
  // The nonce shows nowhere in the result because the base style-src already carries
  // 'unsafe-inline'.
  const std::string p = policy_for_page(base_policy(), kHashes, "/index.html", "N0nce");
  EXPECT_EQ(p,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'sha256-module=' 'sha256-inline='; "
            "img-src 'self' asset: https://localhost:14200 data:");
  // Another page gets only the global hash.
  EXPECT_NE(policy_for_page(base_policy(), kHashes, "/other.html", "N")
                .find("script-src 'self' 'sha256-module=';"),
            std::string::npos);
}

TEST(ContentPolicy, NonceJoinsStyleSourcesOnlyWithoutUnsafeInline) {
  const std::string strict = "default-src 'self'; style-src 'self'";
  // With empty hashes and no script-src in the input, no script-src is created; only style-src
  // gains the nonce.
  EXPECT_EQ(policy_for_page(strict, {}, "/index.html", "abc"),
            "default-src 'self'; style-src 'self' 'nonce-abc'");
  const std::string none = "default-src 'self'";
  // When both directives are missing they are appended, script-src before style-src, each starting
  // from 'self'.
  EXPECT_EQ(policy_for_page(none, kHashes, "/index.html", "abc"),
            "default-src 'self'; script-src 'self' 'sha256-module=' 'sha256-inline='; "
            "style-src 'self' 'nonce-abc'");
}

TEST(ContentPolicy, EntryPageGetsThePolicyFirstInHeadAndTheNonce) {
  const std::string html =
      "<!doctype html><html lang=\"en\"><head>\n<script>x()</script>"
      "<style "
      "nonce=\"__BRISEL_STYLE_NONCE__\">a{}</style></head><body><header></header></body></html>";
  // The policy holds double quotes and an ampersand, which the expected content attribute shows as
  // &quot; and &amp;.
  const std::string out = prepare_entry_page(html, "script-src 'self' \"q\"&", "Zm9v");
  // Both finds returning the same offset means the meta starts exactly at the first <head>, ahead
  // of the newline that followed it.
  EXPECT_EQ(out.find("<head><meta http-equiv=\"Content-Security-Policy\" "
                     "content=\"script-src 'self' &quot;q&quot;&amp;\">\n<script>"),
            out.find("<head>"));
  EXPECT_NE(out.find("<style nonce=\"Zm9v\">"), std::string::npos);
  EXPECT_EQ(out.find("__BRISEL_STYLE_NONCE__"), std::string::npos);
  // <header> in the body is not mistaken for <head>.
  const std::string no_head =
      prepare_entry_page("<html><header></header><script></script></html>", "p", "n");
  // rfind with start 0 is a prefix test: with no head element the meta goes at the very start of
  // the output.
  EXPECT_EQ(no_head.rfind("<meta", 0), 0u);
}

TEST(ContentPolicy, HeadWithAttributesIsFound) {
  // The head tag is matched without regard to case and with attributes; the meta follows its
  // closing '>'.
  const std::string out =
      prepare_entry_page("<HTML><HEAD profile=\"x\"><title>t</title>", "p", "n");
  EXPECT_EQ(out,
            "<HTML><HEAD profile=\"x\"><meta http-equiv=\"Content-Security-Policy\" "
            "content=\"p\"><title>t</title>");
}

}  // namespace
}  // namespace brisel::shell
