/*
 * Maps a request path to a key of the embedded file table, and a key to its Content-Type.
 * resolve_asset_key decodes the path with percent_decode and asks the exists callback about up to
 * three candidates, falling back to the entry page.
 */
#include "shell/page_assets.h"

#include <array>
#include <utility>

namespace brisel::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the %; "%4" at the end or "%zz" is copied as it stands.
    // Example: "a%20b" gives "a b".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string resolve_asset_key(std::string_view raw_path,
                              const std::function<bool(const std::string&)>& exists) {
  std::string_view p = raw_path;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (path.empty()) return kEntryPage;
  if (path.front() != '/') path.insert(path.begin(), '/');
  // Example: "/docs/" becomes "/docs" and tries "/docs", "/docs.html" and "/docs/index.html" in
  // that order.
  for (std::string candidate : {path, path + ".html", path + "/index.html"})
    if (exists(candidate)) return candidate;
  return kEntryPage;
}

std::string media_type_for(std::string_view key) {
  static const std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // Matched by suffix, case-sensitively, in table order; "logo.PNG" or a key with no listed
  // extension goes out as octet-stream.
  for (auto& [ext, type] : kTypes)
    if (key.ends_with(ext)) return std::string(type);
  return "application/octet-stream";
}

}  // namespace brisel::shell
