// One libcurl initialisation per process.
#pragma once

namespace brisel::net {

// Initialises libcurl once (thread-safe); false when that failed (it is not retried).
// Also ignores SIGPIPE for the process: transfers run with CURLOPT_NOSIGNAL on many threads,
// and a write to a socket the peer has closed must fail with EPIPE instead of killing us.
bool ensure_curl_initialised();

}  // namespace brisel::net
