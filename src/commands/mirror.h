// The mirror latency probe: one HEAD request to a mirror's root.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "net/http_client.h"

namespace brisel {

// The mirror's root: every trailing "/" removed, then one put back.
std::string probe_address(std::string_view mirror_url);

// The longest a probe may take; a mirror slower than this is of no use for downloads anyway.
std::chrono::milliseconds probe_timeout();

// Whole milliseconds until the response head arrived; failures are plain texts.
Expected<uint64_t, std::string> test_mirror_speed(const net::HttpClient& client,
                                                  const std::string& mirror_url);

}  // namespace brisel
