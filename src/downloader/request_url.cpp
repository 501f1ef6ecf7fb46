/*
 * Builds a file's download URL by resolving the file name against the normalized
 * "<base>/<repo_id>/resolve/main/" prefix, and falls back to plainly formatted text when
 * normalizing or resolving fails or the result's origin differs from the prefix's.
 */
#include "downloader/request_url.h"

#include <fmt/format.h>

#include "net/url.h"

namespace brisel::downloader {

std::string build_request_url(const std::string& base, const std::string& repo_id,
                              const std::string& filename) {
  std::string fallback = fmt::format("{}/{}/resolve/main/{}", base, repo_id, filename);
  auto prefix = net::normalize_url(fmt::format("{}/{}/resolve/main/", base, repo_id));
  if (!prefix) return fallback;
  auto url = net::resolve_url(*prefix, filename);
  if (!url) return fallback;
  auto from = net::url_origin(*prefix);
  auto to = net::url_origin(*url);
  // A name that resolves to another origin than the prefix gets the formatted text instead.
  if (!from || !to || !(*from == *to)) return fallback;
  return *url;
}

}  // namespace brisel::downloader
