// What the copies of one HttpClient share (internal to the client layer).
#pragma once

#include <array>
#include <mutex>

#include <curl/curl.h>

#include "net/http_client.h"
#include "net/proxy_select.h"

namespace brisel::net {

struct ClientState {
  ClientOptions options;
  EnvProxies env;  // read at build time; used only when options.proxies is empty
  // Connection cache, DNS cache and TLS sessions of every transfer made with this client.
  CURLSH* share = nullptr;
  mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ClientState() = default;
  ClientState(const ClientState&) = delete;
  ClientState& operator=(const ClientState&) = delete;
  ~ClientState() {
    if (share) curl_share_cleanup(share);  // every transfer holds the state: none is left
  }
};

}  // namespace brisel::net
