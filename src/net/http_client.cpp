#include "net/http_client.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <mutex>

#include <fmt/format.h>

#include "brisel_version.h"
#include "net/client_state.h"
#include "net/proxy_address.h"
#include "net/proxy_select.h"

namespace brisel::net {
namespace {

// Large reads keep a fast transfer cheap, and they empty the socket at once. Whole answers
// read 64 KiB at a time from a server on this machine (loopback, whose segments are as large as
// a new socket's receive window) waited the 40 ms of a delayed acknowledgement for the rest of
// an early answer on up to half the fresh connections; reads of 256 KiB and more did not.
constexpr size_t kReceiveBuffer = size_t{512} * 1024;

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<const ClientState*>(user)->locks[data].lock();
}

void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<const ClientState*>(user)->locks[data].unlock();
}

// Initialises libcurl once a process (thread-safe); false when that failed (it is not retried).
// Also ignores SIGPIPE for the process: transfers run with CURLOPT_NOSIGNAL on many threads,
// and a write to a socket the peer has closed must fail with EPIPE instead of killing us.
bool ensure_curl_initialised() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    std::signal(SIGPIPE, SIG_IGN);
    ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  });
  return ok;
}

}  // namespace

ClientOptions default_client_options() {
  ClientOptions o;
  o.user_agent = kUserAgent;
  o.connect_timeout = std::chrono::seconds(10);
  return o;
}

Expected<HttpClient, std::string> HttpClient::build(ClientOptions options) {
  if (!ensure_curl_initialised()) return unexpected(std::string("libcurl could not be set up"));
  auto state = std::make_shared<ClientState>();
  state->options = std::move(options);
  if (state->options.proxies.empty()) state->env = read_env_proxies();
  auto read_once = [&](const std::optional<std::string>& address) {
    if (address) state->proxy_reads.try_emplace(*address, read_proxy_address(*address));
  };
  for (const Proxy& p : state->options.proxies) read_once(p.url);
  read_once(state->env.http);
  read_once(state->env.https);
  read_once(state->env.all);
  state->share = curl_share_init();
  if (!state->share) return unexpected(std::string("libcurl could not make a share handle"));
  void* user = state.get();
  if (curl_share_setopt(state->share, CURLSHOPT_LOCKFUNC, &share_lock) != CURLSHE_OK ||
      curl_share_setopt(state->share, CURLSHOPT_UNLOCKFUNC, &share_unlock) != CURLSHE_OK ||
      curl_share_setopt(state->share, CURLSHOPT_USERDATA, user) != CURLSHE_OK ||
      curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
      curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
      curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK)
    return unexpected(std::string("libcurl refused to share connections, DNS and TLS sessions"));
  HttpClient client;
  client.state_ = std::move(state);
  return client;
}

HttpStream HttpClient::open(Request request) const {
  return HttpStream::start(state_, std::move(request), kReceiveBuffer);
}

Expected<Response, HttpError> HttpClient::send(Request request) const {
  const bool skip_error_body = request.skip_error_body;
  const bool keep_head = request.keep_head_on_body_error;
  const size_t max_body = request.max_body;
  const std::string url = request.url;
  std::string body = std::move(request.body_storage);
  body.clear();
  // Body bytes reach the sink as they come, also before the head has been answered: held
  // back, they were copied by libcurl into a buffer of its own grown as they came, and handed
  // over again in small pieces. The head is complete before the first of them.
  HttpStream stream =
      HttpStream::start(state_, std::move(request), kReceiveBuffer, /*body_with_head=*/true);
  bool have_head = false;
  bool too_large = false;
  bool sized = false, drop_body = false;
  auto size_body = [&] {
    sized = true;
    const ResponseHead& head = stream.head();
    drop_body = skip_error_body && (head.status < 200 || head.status > 299);
    // One allocation for a body of known length instead of a copy at every doubling (a
    // length the server only claims reserves no more than the body may hold, nor 64 MiB).
    if (auto length = head.headers.get("Content-Length"); length && !drop_body) {
      size_t n = 0;
      auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      if (ec == std::errc() && end == length->data() + length->size())
        body.reserve(std::min({n, max_body, size_t{64} << 20}));
    }
  };
  BodySink sink = [&](std::string_view piece) {
    if (!sized) size_body();
    if (drop_body) return true;  // the status alone decides an error page
    if (piece.size() > max_body - body.size()) {
      too_large = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  auto failure = [&]() -> HttpError {
    if (!too_large) return stream.error();
    return HttpError{HttpFailure::Other,
                     fmt::format("reading the response body from {} failed: the body is larger "
                                 "than {} bytes",
                                 url, max_body)};
  };
  // libcurl enforces the request's own time limit; the wait here only needs to end sometime.
  constexpr std::chrono::milliseconds kWait{60'000};
  for (;;) {
    StreamEvent ev = stream.next(kWait, sink);
    switch (ev.kind) {
      case StreamEvent::Kind::Head: {
        have_head = true;
        if (!sized) size_body();
        if (drop_body) {
          Response r;
          static_cast<ResponseHead&>(r) = stream.take_head();
          return r;  // dropping the stream ends the transfer
        }
        break;
      }
      case StreamEvent::Kind::End: {
        Response r;
        static_cast<ResponseHead&>(r) = stream.take_head();
        r.body = std::move(body);
        return r;
      }
      case StreamEvent::Kind::Failed: {
        if (have_head && keep_head) {
          Response r;
          r.body_error = std::make_shared<const HttpError>(failure());
          static_cast<ResponseHead&>(r) = stream.take_head();
          r.body = std::move(body);
          return r;
        }
        return unexpected(failure());
      }
      default:
        break;
    }
  }
}

}  // namespace brisel::net
