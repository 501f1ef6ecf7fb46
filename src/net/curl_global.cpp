/*
 * Runs libcurl's global set-up and the SIGPIPE ignore exactly once per process, and remembers
 * whether the set-up succeeded.
 */
#include "net/curl_global.h"

#include <csignal>
#include <mutex>

#include <curl/curl.h>

namespace brisel::net {

bool ensure_curl_initialised() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    std::signal(SIGPIPE, SIG_IGN);
    ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  });
  return ok;
}

}  // namespace brisel::net
