#include "downloader/request_url.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include <memory>
#include <optional>

namespace brisel::downloader {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, 0) != CURLUE_OK) return std::nullopt;
  std::string s = out;
  curl_free(out);
  return s;
}

// Percent-encodes what the URL standard encodes in a path (or, with `query`, in a query):
// controls, space, '"', '<', '>', and non-ASCII bytes; '`', '{', '}' only in a path, and '\''
// only in a query. '%' is left alone, as the standard does.
std::string encode(std::string_view s, bool query) {
  std::string out;
  for (unsigned char c : s) {
    bool esc = c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' ||
               (!query && (c == '`' || c == '{' || c == '}')) || (query && c == '\'');
    if (esc)
      out += fmt::format("%{:02X}", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

std::string build_request_url(const std::string& base, const std::string& repo_id,
                              const std::string& filename) {
  std::string fallback = fmt::format("{}/{}/resolve/main/{}", base, repo_id, filename);
  Url u(curl_url());
  if (!u) return fallback;
  std::string prefix = fmt::format("{}/{}/resolve/main/", base, repo_id);
  // The prefix itself goes through the same encoding as the standard's parser would apply.
  if (curl_url_set(u.get(), CURLUPART_URL, encode(prefix, false).c_str(), 0) != CURLUE_OK)
    return fallback;
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  auto port = part(u.get(), CURLUPART_PORT);
  if (!scheme || !host) return fallback;

  // The fragment is never sent; the first "?" starts the query; in http(s) addresses a
  // backslash separates path segments like "/".
  std::string ref = filename.substr(0, filename.find('#'));
  std::string path = ref, query;
  bool has_query = false;
  if (auto q = ref.find('?'); q != std::string::npos) {
    path = ref.substr(0, q);
    query = ref.substr(q + 1);
    has_query = true;
  }
  if (*scheme == "http" || *scheme == "https")
    for (char& c : path)
      if (c == '\\') c = '/';
  std::string encoded = encode(path, false);
  if (has_query) encoded += "?" + encode(query, true);
  if (encoded.empty()) encoded = "./";
  if (curl_url_set(u.get(), CURLUPART_URL, encoded.c_str(), 0) != CURLUE_OK) return fallback;
  if (part(u.get(), CURLUPART_SCHEME) != scheme || part(u.get(), CURLUPART_HOST) != host ||
      part(u.get(), CURLUPART_PORT) != port)
    return fallback;
  curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
  auto full = part(u.get(), CURLUPART_URL);
  return full ? *full : fallback;
}

}  // namespace brisel::downloader
