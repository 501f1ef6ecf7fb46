// The hub repository's file listing: the tree of the main branch, page by page.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "base/expected.h"
#include "net/http_client.h"

namespace brisel {

class Executor;

// The next-page address named by a "Link" header value: its first part holding rel="next"
// with an address between "<" and ">". Nothing when the value holds a byte outside 0x20-0x7E
// and tab, or no such part.
std::optional<std::string> next_page_link(std::string_view link_value);

// Bounds of one listing, so that a stalled hub or a page chain without end cannot hold the
// command for ever.
struct ListingLimits {
  size_t max_pages = 10000;
  // A page whose transfer stays below 1 byte per second this long is given up.
  std::chrono::milliseconds low_speed_time{30000};
  // The longest one page may take, from sending to the end of its body.
  std::chrono::milliseconds page_timeout{120000};
  // The most bytes one page's body and all pages together may hold: a hub that answers
  // without end must not take the memory of the process.
  size_t max_page_bytes = 8u << 20;
  size_t max_total_bytes = 32u << 20;
  static ListingLimits defaults();  // the values above, scaled for tests
};

// The kept and fit entries of every page, in the hub's order, each with its keys in ascending
// order, as one JSON array text. Entries left out as unfit are logged. Pages are read on
// `executor`'s blocking threads while the next one is fetched.
Expected<std::string, AppError> fetch_repo_files(
    const net::HttpClient& client, Executor& executor, const std::string& repo_id,
    const std::optional<std::string>& mirror_url, const std::optional<std::string>& token,
    const ListingLimits& limits = ListingLimits::defaults());

}  // namespace brisel
