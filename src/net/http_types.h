// Requests, responses and failures of the HTTP client.
#pragma once

#include <memory>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/url.h"

namespace brisel::net {

enum class Method { Get, Head, Post };

// Response header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;
  void add(std::string name, std::string value);
  // The first field of that name (valid while this object lives and is not changed).
  std::optional<std::string_view> get(std::string_view name) const;
  // Every field of that name, in order (e.g. several Link fields).
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  const std::vector<Field>& fields() const { return fields_; }
  void clear() { fields_.clear(); }
  // Continues the last field's value (a folded header line).
  void extend_last(std::string_view more);

 private:
  std::vector<Field> fields_;
};

// Bytes per second that must arrive within `window`, or the transfer fails as a time-out.
struct LowSpeedLimit {
  long bytes_per_second = 1;
  std::chrono::seconds window{30};
};

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in order; an empty value is sent
  std::string body;                                          // sent with Post
  // Bound of the whole request, every redirect and the body included; none: no bound.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<LowSpeedLimit> low_speed;
  // send(): answer a status outside 200-299 with its head alone, without reading the body.
  bool skip_error_body = false;
  // send(): a body that fails to arrive after the head still answers the head, with
  // Response::body_error set (instead of failing the whole request).
  bool keep_head_on_body_error = false;
  // send(): the most body bytes it keeps; a longer body fails the request (Other). A peer's
  // answer must not be able to take the memory of the process.
  size_t max_body = kDefaultMaxBody;
  static constexpr size_t kDefaultMaxBody = 8u << 20;
  // send(): storage the body is read into (emptied first): a caller reading many bodies of a
  // size hands back one it is done with, whose memory is then not allocated and touched anew.
  std::string body_storage;
  // The origin of `url`, when the caller has it from this layer's own URL functions (whose
  // results are normalised already): the address is then sent as it is, without parsing it
  // twice more. Only the first hop uses it; a redirect's target is parsed.
  std::optional<UrlOrigin> origin;

  static Request get(std::string url) { return make(Method::Get, std::move(url)); }
  static Request head(std::string url) { return make(Method::Head, std::move(url)); }
  static Request post(std::string url, std::string body) {
    Request r = make(Method::Post, std::move(url));
    r.body = std::move(body);
    return r;
  }
  static Request make(Method m, std::string url) {
    Request r;
    r.method = m;
    r.url = std::move(url);
    return r;
  }
  Request& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

struct ResponseHead {
  int status = 0;
  Headers headers;
  std::string url;  // the address that answered, after redirects
  // From the start of the request (name resolution and connecting included, every redirect
  // hop included) until the head of the final response had arrived.
  std::chrono::nanoseconds head_time{0};
};

struct HttpError;

struct Response : ResponseHead {
  std::string body;
  std::shared_ptr<const HttpError> body_error;  // with keep_head_on_body_error only
};

// How a failure is counted by callers that react to its kind.
enum class HttpFailure {
  Timeout,  // a time limit of the client or the operating system ran out
  Connect,  // no connection: name resolution, connecting, proxy or TLS set-up
  Other,    // an address that is refused, a broken response, a dropped transfer, ...
};

struct HttpError {
  HttpFailure kind = HttpFailure::Other;
  std::string text;  // names the address and the cause, for people
  // The proxy refused the request for want of valid credentials (not the origin's answer).
  bool proxy_refusal = false;
  bool is_timeout() const { return kind == HttpFailure::Timeout; }
  bool is_connect() const { return kind == HttpFailure::Connect; }
};

// The text for a body that arrived but cannot be decoded (e.g. not the JSON expected).
std::string body_decode_error_text(std::string_view url, std::string_view cause);

}  // namespace brisel::net
