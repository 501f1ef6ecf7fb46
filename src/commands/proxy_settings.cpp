/*
 * Turns the stored proxy settings into a configuration and replaces the runtime's shared HTTP
 * client with one built from it, in the background. Each request takes a generation number under
 * the runtime's client_requests mutex. The spawned task builds the client and hands it to
 * replace_client with that number, so a replacement that finishes late cannot displace a newer
 * one.
 */
#include "commands/proxy_settings.h"

#include <mutex>

#include <fmt/format.h>

#include "support/async.h"
#include "support/log.h"

namespace brisel {

namespace {

// The log lines keep the target they always had.
constexpr const char* kTarget = "kelvorn_brisel_lib::models::proxy_config";

}  // namespace

ProxyConfig proxy_config_of(const BackendSettings& s) {
  ProxyConfig c;
  c.http = s.proxy_http;
  c.https = s.proxy_https;
  c.socks = s.proxy_socks;
  c.no_proxy = s.proxy_no_proxy;
  // An unset proxy_enabled counts as disabled.
  c.enabled = s.proxy_enabled.value_or(false);
  return c;
}

ProxyConfig proxy_config_from_settings() {
  return proxy_config_of(load_settings());
}

uint64_t apply_proxy_settings(const queue::DownloadRuntime& runtime,
                              std::function<void()> on_done) {
  ProxyConfig config;
  uint64_t generation;
  {
    // Reading the file and numbering the request happen together, so a later number always
    // goes with settings read later.
    std::lock_guard lock(runtime.client_requests->mu);
    config = proxy_config_from_settings();
    // Incrementing before reading makes the first request 1, so 0 stays free for "no request yet".
    generation = ++runtime.client_requests->last;
  }
  runtime.executor->spawn(
      [runtime, config = std::move(config), generation, on_done = std::move(on_done)] {
        swap_http_client(runtime, config, generation);
        // on_done runs even when no client was installed, whether both builds failed or a later
        // generation won.
        if (on_done) on_done();
      });
  return generation;
}

uint64_t latest_proxy_generation(const queue::DownloadRuntime& runtime) {
  std::lock_guard lock(runtime.client_requests->mu);
  return runtime.client_requests->last;
}

void swap_http_client(queue::DownloadRuntime runtime, const ProxyConfig& config,
                      uint64_t generation) {
  auto built = build_http_client(config);
  net::HttpClient client;
  if (built) {
    client = std::move(*built);
  } else {
    LOG_WARN(kTarget, fmt::format("Failed to build proxied client: {}, falling back to direct",
                                  built.error()));
    auto plain = net::HttpClient::build(net::ClientOptions{});
    if (!plain) return;  // the shared client stays as it was
    client = std::move(*plain);
  }
  if (runtime.replace_client(std::move(client), generation)) {
    LOG_WARN(kTarget, fmt::format("Client hot-swapped (enabled={})", config.enabled));
  } else {
    LOG_DEBUG(kTarget, "Client replacement superseded by a later one",
              {"generation", std::to_string(generation)});
  }
}

}  // namespace brisel
