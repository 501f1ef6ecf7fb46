// The proxy part of the stored settings and the replacement of the shared client from it.
#pragma once

#include <cstdint>
#include <functional>

#include "commands/settings.h"
#include "models/proxy_config.h"
#include "queue/runtime.h"

namespace brisel {

ProxyConfig proxy_config_of(const BackendSettings& settings);
// Reads the settings file now; an unreadable file gives all unset and `enabled` false.
ProxyConfig proxy_config_from_settings();

// Reads the proxy settings now and replaces the shared client in the background, without
// waiting. Returns the generation of this request: of several replacements, the client of the
// latest request stays in the slot whatever order they finish in.
// `on_done` (optional) runs once the replacement task has ended.
uint64_t apply_proxy_settings(const queue::DownloadRuntime& runtime,
                              std::function<void()> on_done = {});
// The generation of the latest apply_proxy_settings request on `runtime` (0 before the first).
uint64_t latest_proxy_generation(const queue::DownloadRuntime& runtime);

// Builds the client for `config` (falling back to the HTTP client's plain defaults when that
// fails) and puts it in the slot unless a later generation is already there.
void swap_http_client(queue::DownloadRuntime runtime, const ProxyConfig& config,
                      uint64_t generation);

}  // namespace brisel
