// Placeholder until the HTTP client layer lands: a cheap copyable handle.
#pragma once

namespace brisel::net {
class HttpClient {
 public:
  HttpClient() = default;
};
}  // namespace brisel::net
