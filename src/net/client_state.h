// What the copies of one HttpClient share (internal to the client layer).
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <unordered_map>

#include <curl/curl.h>

#include "base/expected.h"
#include "net/http_client.h"
#include "net/proxy_address.h"
#include "net/proxy_select.h"

namespace brisel::net {

struct ClientState {
  ClientOptions options;
  EnvProxies env;  // read at build time; used only when options.proxies is empty
  // Every proxy address a hop may choose (the configured ones, else the environment's), read
  // once at build time: a hop takes its parts from here instead of reading it again.
  std::unordered_map<std::string, Expected<ProxyAddress, std::string>> proxy_reads;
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
