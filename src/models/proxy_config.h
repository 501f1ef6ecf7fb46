// The proxy settings, the HTTP clients built from them and the replacement of the shared client.
#pragma once

#include <functional>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/settings.h"
#include "downloader/runtime.h"
#include "net/http_client.h"
#include "support/expected.h"

namespace brisel {

struct ProxyConfig {
  std::optional<std::string> http{};
  std::optional<std::string> https{};
  std::optional<std::string> socks{};
  std::optional<std::string> no_proxy{};
  bool enabled = false;

  bool operator==(const ProxyConfig&) const = default;
};

ProxyConfig proxy_config_of(const BackendSettings& settings);
// Reads the settings file now; an unreadable file gives all unset and `enabled` false.
ProxyConfig proxy_config_from_settings();

// Trims Unicode white space; keeps an address that starts with "http://", "https://",
// "socks5://" or "socks5h://" (exactly, lower case), else puts "<default_scheme>://" in front.
std::string normalize_proxy_url(std::string_view stored, std::string_view default_scheme);

// The address with the password of its user information replaced by "***", for log lines.
std::string redact_proxy_url(std::string_view url);

// The client configuration for `config`: user agent "kelvorn-brisel/0.1.0", 10 s connect
// timeout and, when enabled, the HTTP, HTTPS and SOCKS proxies in that order (a rejected
// address is logged and left out).
net::ClientOptions client_options_for(const ProxyConfig& config);
Expected<net::HttpClient, std::string> build_http_client(const ProxyConfig& config);

// Reads the proxy settings now and replaces the shared client in the background, without
// waiting. Returns the generation of this request: of several replacements, the client of the
// latest request stays in the slot whatever order they finish in.
// `on_done` (optional) runs once the replacement task has ended.
uint64_t apply_proxy_settings(const DownloadRuntime& runtime, std::function<void()> on_done = {});
// The generation of the latest apply_proxy_settings request (0 before the first).
uint64_t latest_proxy_generation();

// Builds the client for `config` (falling back to the HTTP client's plain defaults when that
// fails) and puts it in the slot unless a later generation is already there.
void swap_http_client(DownloadRuntime runtime, const ProxyConfig& config, uint64_t generation);

}  // namespace brisel
