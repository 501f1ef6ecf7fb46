#include "shell/page_assets.h"

#include <gtest/gtest.h>

#include <set>

namespace brisel::shell {
namespace {

TEST(PageAssets, ResolvesRequestPathsByTheEntryPageRules) {
  const std::set<std::string> table{"/index.html", "/assets/index-abc.js", "/icon.png",
                                    "/guide.html", "/docs/index.html",     "/a b.json"};
  auto exists = [&](const std::string& k) { return table.count(k) > 0; };
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},  // the path + ".html"
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/icon.png/", "/icon.png"},  // one trailing slash dropped
      {"/guide", "/guide.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/discover", "/index.html"},                      // no file: the entry page
      {"/a%20b.json", "/a b.json"},                      // escapes decoded
      {"/icon.png//", "/index.html"},                    // only one slash is dropped
      {"/../page-meta/csp-hashes.json", "/index.html"},  // only table keys, never a path walk
      {"/%2e%2e/page-meta/csp-hashes.json", "/index.html"},
  };
  for (auto& c : cases) EXPECT_EQ(resolve_asset_key(c.path, exists), c.key) << c.path;
}

TEST(PageAssets, DecodesPercentEscapesAndKeepsMalformedOnes) {
  EXPECT_EQ(percent_decode("%41%62%2Fc"), "Ab/c");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%e2%82%ac"), "\xe2\x82\xac");
}

TEST(PageAssets, MediaTypesFollowTheExtension) {
  EXPECT_EQ(media_type_for("/index.html"), "text/html; charset=utf-8");
  // Module scripts are refused by the engine unless they come as JavaScript.
  EXPECT_EQ(media_type_for("/assets/index-abc.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(media_type_for("/assets/index.css"), "text/css; charset=utf-8");
  EXPECT_EQ(media_type_for("/favicon.svg"), "image/svg+xml");
  EXPECT_EQ(media_type_for("/kel_models.json"), "application/json");
  EXPECT_EQ(media_type_for("/blob"), "application/octet-stream");
}

}  // namespace
}  // namespace brisel::shell
