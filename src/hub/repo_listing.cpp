/*
 * Fetches a hub repository's main-branch file tree page by page, following each response's Link
 * header to the next address until none is named. Each page body goes to ListingPages, which reads
 * it off this thread while the next page is fetched. Every exit, success or failure, goes through
 * listing.finish, so pages already added are read before the answer, and an earlier page's failure
 * wins over the stop given. Page count, repeated addresses, per-page time and size, and total
 * bytes are all bounded by the limits.
 */
#include "hub/repo_listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "hub/hub_source.h"
#include "hub/listing_pages.h"
#include "net/url.h"
#include "support/env.h"

namespace brisel {

std::optional<std::string> next_page_link(std::string_view value) {
  // Any byte other than tab or printable ASCII rejects the whole header, not only its part.
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  size_t start = 0;
  // The `<=` also visits the empty part after a trailing comma; setting `start` to size + 1 ends
  // the loop.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    std::string_view part = value.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    start = comma == std::string_view::npos ? value.size() + 1 : comma + 1;
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (part.find("rel=\"next\"") == std::string_view::npos) continue;
    size_t lt = part.find('<'), gt = part.find('>');
    if (lt == std::string_view::npos || gt == std::string_view::npos) return std::nullopt;
    // An empty `<>` or a '>' before '<' skips this part, so a later rel="next" part may still give
    // the address; e.g. `<a>; rel="next"` gives "a".
    if (gt > lt + 1) return std::string(part.substr(lt + 1, gt - lt - 1));
  }
  return std::nullopt;
}

ListingLimits ListingLimits::defaults() {
  ListingLimits l;
  l.low_speed_time = env::scaled(l.low_speed_time);
  l.page_timeout = env::scaled(l.page_timeout);
  return l;
}

namespace {

// A time bound running out becomes a network error; any other transport failure is mapped from its
// text.
AppError listing_failure(const net::HttpError& e) {
  // A time bound of ours ran out: say so plainly; the client's text says which one.
  if (e.is_timeout()) return AppError::network("Repository listing timed out: " + e.text);
  return http_error_to_text(e.text);
}

}  // namespace

Expected<std::string, AppError> fetch_repo_files(const net::HttpClient& client, Executor& executor,
                                                 const std::string& repo_id,
                                                 const std::optional<std::string>& mirror_url,
                                                 const std::optional<std::string>& token,
                                                 const ListingLimits& limits) {
  const std::string base = net::source_base(mirror_url);
  std::string url = base + "/api/models/" + repo_id + "/tree/main?recursive=true";
  // Every address requested, so a chain that loops back to a page stops instead of running until
  // max_pages.
  std::unordered_set<std::string> seen;
  ListingPages listing(executor, limits.max_total_bytes);
  // The token goes only to the origin of the first page: a next-page link naming another
  // host must not receive it (the same rule as for redirects).
  const auto first_origin = net::url_origin(url);
  size_t total_bytes = 0;
  for (size_t page = 0;; ++page) {
    // Checked before sending, so at most max_pages requests are made.
    if (page >= limits.max_pages)
      return listing.finish(AppError::network(
          fmt::format("Listing of repository '{}' stopped after {} pages: the hub keeps "
                      "naming a next page",
                      repo_id, limits.max_pages)));
    if (!seen.insert(url).second)
      return listing.finish(AppError::network(
          fmt::format("Listing of repository '{}' stopped: the hub named page {} a "
                      "second time",
                      repo_id, url)));

    auto request = net::Request::get(url);
    // If the first address has no origin that can be parsed, no page gets the token.
    if (token && first_origin) {
      auto origin = net::url_origin(url);
      if (origin && *origin == *first_origin) request.header("Authorization", "Bearer " + *token);
    }
    request.timeout = limits.page_timeout;
    // Whole seconds, at least one: with the default 30000 ms this is 30 s, and anything under a
    // second becomes 1 s.
    request.low_speed = net::LowSpeedLimit{
        1, std::max(std::chrono::seconds(1),
                    std::chrono::duration_cast<std::chrono::seconds>(limits.low_speed_time))};
    request.skip_error_body = true;  // the status alone decides an error page
    request.max_body = limits.max_page_bytes;
    request.body_storage = listing.spare_body();
    auto response = client.send(std::move(request));
    if (!response) return listing.finish(listing_failure(response.error()));

    int status = response->status;
    if (status == 401 || status == 403 || status == 404)
      return listing.finish(AppError::repo_not_found(
          fmt::format("Repository '{}' not found or access denied (HTTP {})", repo_id, status)));
    if (status == 429)
      return listing.finish(AppError::rate_limited(
          fmt::format("Rate limited while accessing repository '{}'", repo_id)));
    if (status < 200 || status > 299)
      return listing.finish(AppError::network(
          fmt::format("Unexpected HTTP status {} for repository '{}'", status, repo_id)));

    std::optional<std::string> next;
    if (auto link = response->headers.get("Link")) next = next_page_link(*link);
    // The sum is checked here too, so a page that would push the total past the bound is never
    // added.
    total_bytes += response->body.size();
    if (total_bytes > limits.max_total_bytes)
      return listing.finish(AppError::network(
          fmt::format("Listing of repository '{}' stopped: the pages hold more than {} "
                      "bytes",
                      repo_id, limits.max_total_bytes)));

    // A page with no next link is marked last, so it is read without handing it to a blocking
    // thread.
    listing.add(std::move(response->url), std::move(response->body), !next);
    if (!next) return listing.finish(std::nullopt);
    url = std::move(*next);
  }
}

}  // namespace brisel
