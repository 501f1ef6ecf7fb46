/*
 * Runs one HTTP request, and the redirects it leads to, as a libcurl transfer driven by the
 * caller. HttpStream::start checks the request, takes a multi handle from the pool and starts the
 * first hop. Each next() runs curl_multi_perform and curl_multi_poll until there is something to
 * report: the head, body bytes handed to the sink, the end, a failure, a wake-up or the time
 * limit. The header callback builds each answer's head and either marks a redirect, which
 * finish_hop follows on a new easy handle, or completes the head. The body callback pauses until
 * the head is handed out unless body_with_head is set, and Waker copies share Waker::State so
 * another thread can interrupt a wait.
 */
#include "net/http_stream.h"

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "net/client_state.h"
#include "net/curl_failure.h"
#include "net/hop_options.h"
#include "net/http_header_rules.h"
#include "net/multi_pool.h"
#include "net/url.h"
#include "net/url_text.h"

namespace brisel::net {
namespace {

using Clock = std::chrono::steady_clock;

// follow_redirect refuses once this many have been followed: 10 redirects are followed and the
// 11th fails.
constexpr int kMaxRedirects = 10;
// A redirect's own body is read and dropped so the connection can be reused; past this much
// the connection is given up instead.
constexpr size_t kMaxRedirectBody = size_t{64} * 1024;

}  // namespace

struct Waker::State {
  std::mutex mu;
  CURLM* multi = nullptr;  // null once the stream has gone
  // Set before the wakeup, so a wake that arrives while next() is not polling is still seen at its
  // next check.
  std::atomic<bool> pending{false};
};

// Can be called from any thread. The multi handle is only touched under the mutex, which the
// Transfer's destructor takes to clear it before the handle goes back to the pool.
void Waker::wake() const {
  if (!state_) return;
  state_->pending.store(true);
  std::lock_guard lock(state_->mu);
  if (state_->multi) curl_multi_wakeup(state_->multi);
}

struct HttpStream::Transfer {
  std::shared_ptr<const ClientState> client;
  Request req;
  size_t receive_buffer = 0;
  std::string url;  // of the hop in progress
  // Set on the first hop; credentials go only to hops with this same origin.
  UrlOrigin first_origin;
  int redirects = 0;
  Clock::time_point started;
  // Taken from the request's timeout or else the client's; each hop gets what is left as its
  // libcurl timeout.
  std::optional<Clock::time_point> deadline;

  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  // Cleared at the start of each hop, so a message left by an earlier hop is never reported.
  char errbuf[CURL_ERROR_SIZE] = {};
  std::shared_ptr<Waker::State> wake = std::make_shared<Waker::State>();

  // The hop in progress.
  Headers building;
  bool redirect_pending = false;
  std::string location;
  // Bytes of a redirect's body dropped so far, checked against kMaxRedirectBody.
  size_t discarded = 0;
  HopProxy proxy;          // the hop's proxy, as failure texts name it
  long proxy_refused = 0;  // the status a forwarding proxy refused the request with itself

  bool head_complete = false;
  bool head_delivered = false;
  // The sink takes body bytes before the head has been handed out (a buffered request): a
  // body held back instead is copied by libcurl into a buffer of its own, grown as it comes,
  // and handed over again in small pieces.
  bool body_with_head = false;
  bool paused = false;  // body held back by libcurl until the head has been handed out
  // The sink returned false; from then on perform is no longer called and the transfer fails.
  bool sink_stopped = false;
  enum class Phase { Running, Done, Failed } phase = Phase::Running;
  ResponseHead head;
  HttpError error;

  const BodySink* sink = nullptr;  // set during next()
  // Body bytes given to the sink during the current next() call, reported as the count of the Data
  // event.
  size_t delivered = 0;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The waker's multi pointer is cleared first, so a wake() running at the same time never reaches
  // a multi handle once it is back in the pool.
  ~Transfer() {
    {
      std::lock_guard lock(wake->mu);
      wake->multi = nullptr;
    }
    end_easy();
    if (multi) MultiPool::instance().give(multi);
  }

  void end_easy() {
    if (easy) {
      if (multi) curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);  // an unfinished transfer's connection is closed, not reused
      easy = nullptr;
    }
    if (header_list) {
      curl_slist_free_all(header_list);
      header_list = nullptr;
    }
  }

  // Ends the easy handle at once, so no callback runs after a failure; the error replaces any
  // earlier one.
  void fail(HttpFailure kind, std::string text) {
    end_easy();
    phase = Phase::Failed;
    error = HttpError{kind, std::move(text)};
  }

  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    if (t->head_complete || t->redirect_pending) return len;  // trailers
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Each answer starts with a status line, interim ones included, so fields gathered for an
    // earlier answer are dropped.
    if (line.substr(0, 5) == "HTTP/") {
      t->building.clear();
      return len;
    }
    if (line.empty()) {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 100 && code < 200) {  // an interim answer; the real one follows
        t->building.clear();
        return len;
      }
      // A proxy that forwards plain http answers its own refusal in place of the origin's
      // answer: a 407 (which no origin sends), or a 401 to the credentials it was given that
      // it did not forward (a forwarded answer carries its Via).
      if (t->proxy.forwards && (code == 407 || (code == 401 && t->proxy.with_credentials &&
                                                !t->building.contains("via")))) {
        t->proxy_refused = code;
        return 0;  // ends the transfer; finish_hop names the refusal
      }
      // A redirect status without a Location is handed out as an ordinary answer, so a 302 with no
      // Location becomes the head.
      if (is_redirect_status(code)) {
        if (auto loc = t->building.get("location")) {
          // From here on_body drops the redirect's body and on_header ignores trailers;
          // follow_redirect runs when libcurl reports the transfer done.
          t->redirect_pending = true;
          t->location = std::string(*loc);
          return len;
        }
      }
      t->head_complete = true;
      t->head.status = static_cast<int>(code);
      t->head.headers = std::move(t->building);
      t->building.clear();
      t->head.url = t->url;
      t->head.head_time = Clock::now() - t->started;
      return len;
    }
    if (line.front() == ' ' || line.front() == '\t') {  // obsolete folding: part of the last
      t->building.extend_last(trim_ows(line));
      return len;
    }
    size_t colon = line.find(':');
    // A line with no colon, or with an empty name, is dropped; returning len keeps libcurl from
    // failing the transfer over it.
    if (colon == std::string_view::npos || colon == 0) return len;  // not a field; ignored
    t->building.add(std::string(trim_ows(line.substr(0, colon))),
                    std::string(trim_ows(line.substr(colon + 1))));
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    if (t->redirect_pending) {
      t->discarded += len;
      // Past 64 KiB the callback returns 0, which libcurl treats as a write error and ends the
      // transfer; finish_hop still checks redirect_pending first and follows the redirect.
      return t->discarded > kMaxRedirectBody ? 0 : len;
    }
    if (!t->head_complete) return len;
    // Pausing makes libcurl keep these bytes and deliver them again after CURLPAUSE_CONT, which
    // next() sends on a later call while a sink is set.
    if ((!t->head_delivered && !t->body_with_head) || !t->sink) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Returning 0 ends the transfer; the flag tells finish_hop that the receiver stopped it, not
    // the network.
    if (!(*t->sink)(std::string_view(data, len))) {
      t->sink_stopped = true;
      return 0;
    }
    t->delivered += len;
    return len;
  }

  // The first hop always keeps credentials; later hops keep them only while their origin equals
  // the first hop's.
  bool origin_kept(const UrlOrigin& o) const { return redirects == 0 || o == first_origin; }

  // Sets up the easy handle for `url` and puts it into the multi handle.
  void start_hop() {
    // Ends the previous hop's easy handle and resets all per-hop state before a new handle is
    // made.
    end_easy();
    building.clear();
    redirect_pending = false;
    location.clear();
    discarded = 0;
    errbuf[0] = 0;

    // A request that came with its origin already parsed skips parsing on the first hop; redirect
    // targets are always parsed.
    auto origin = redirects == 0 && req.origin ? Expected<UrlOrigin, std::string>(*req.origin)
                                               : url_origin(url);
    if (!origin) return fail(HttpFailure::Other, send_text(url, "invalid URL: " + origin.error()));
    if (origin->scheme != "http" && origin->scheme != "https")
      return fail(HttpFailure::Other,
                  send_text(url, fmt::format("unsupported URL scheme '{}'", origin->scheme)));
    if (redirects == 0) first_origin = *origin;

    long timeout_ms = 0;
    if (deadline) {
      // With 1200 ms left the hop gets CURLOPT_TIMEOUT_MS 1200; with nothing left the request
      // fails as a Timeout without being sent.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0)
        return fail(HttpFailure::Timeout, send_text(url, "timed out before the request was sent"));
      timeout_ms = static_cast<long>(std::min<long long>(left.count(), LONG_MAX));
    }

    easy = curl_easy_init();
    if (!easy) return fail(HttpFailure::Other, send_text(url, "out of memory"));
    proxy = set_hop_options(easy, {*client, req, *origin, url, errbuf, receive_buffer, this,
                                   &Transfer::on_header, &Transfer::on_body, timeout_ms});
    // Cleared for the new hop; only on_header sets it, and that runs no earlier than the next
    // curl_multi_perform.
    proxy_refused = 0;
    if (proxy.fault)
      return fail(HttpFailure::Connect,
                  send_text(url, fmt::format("could not connect: the address of the proxy chosen "
                                             "for it{} cannot be read ({}); it was sent neither "
                                             "through it nor direct",
                                             proxy.from.empty() ? "" : ", from " + proxy.from + ",",
                                             *proxy.fault)));
    // Rebuilt for every hop, so Authorization and Cookie drop out once a redirect has left the
    // first origin.
    header_list = hop_header_list(req, origin_kept(*origin));
    if (header_list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);

    if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK)
      return fail(HttpFailure::Other, send_text(url, curl_multi_strerror(mc)));
  }

  void follow_redirect() {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // Checked before the target is resolved, so the 11th redirect fails naming the address that
    // sent it.
    if (redirects >= kMaxRedirects)
      return fail(HttpFailure::Other,
                  send_text(url, fmt::format("too many redirects (more than {})", kMaxRedirects)));
    auto target = resolve_url(url, location);
    if (!target)
      return fail(HttpFailure::Other,
                  send_text(url, fmt::format("redirected to an invalid address '{}': {}",
                                             without_userinfo(location), target.error())));
    // A 303 turns any method but HEAD into GET, a 301 or 302 does so only for POST, and 307 and
    // 308 keep both method and body.
    bool to_get = (status == 303 && req.method != Method::Head) ||
                  ((status == 301 || status == 302) && req.method == Method::Post);
    if (to_get) {
      req.method = Method::Get;
      req.body.clear();
      // The body's type and length headers go with the body.
      std::erase_if(req.headers, [](const auto& h) {
        return same_name(h.first, "content-type") || same_name(h.first, "content-length");
      });
    }
    url = std::move(*target);
    ++redirects;
    start_hop();
  }

  void finish_hop(CURLcode rc) {
    // A redirect is followed even when the transfer ended with an error, such as the write error
    // raised by dropping an oversized redirect body.
    if (redirect_pending) return follow_redirect();
    if (sink_stopped)
      return fail(HttpFailure::Other, body_text(url, "the receiver stopped the transfer"));
    // Checked before the result code so the refusal is named as the proxy's rather than as a
    // generic libcurl error.
    if (auto refusal = proxy_refusal(easy, proxy, proxy_refused, rc)) {
      fail(HttpFailure::Connect, send_text(url, *refusal));
      error.proxy_refusal = true;
      return;
    }
    if (rc != CURLE_OK) {
      HttpFailure kind = classify(rc, easy);
      // libcurl's own message when it wrote one, else the generic text for the code.
      std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      long os_errno = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
      if (os_errno != 0) {
        char buf[256];
        // The GNU form of strerror_r returns a char* that points at buf or at a static string;
        // either way the text is copied into os_text.
        std::string os_text = strerror_r(static_cast<int>(os_errno), buf, sizeof buf);
        if (!contains_ci(detail, os_text)) detail += " (" + os_text + ")";
      }
      if (!proxy.shown.empty()) detail += " (through proxy " + proxy.shown + ")";
      std::string cause = cause_text(kind, std::move(detail));
      // Once the head is complete the failure concerns the body, so the text reads "reading the
      // response body from ... failed: ...".
      return fail(kind, head_complete ? body_text(url, cause) : send_text(url, cause));
    }
    // A CURLE_OK result without a completed head is still reported as a failure.
    if (!head_complete)
      return fail(HttpFailure::Other, send_text(url, "the server sent no response head"));
    end_easy();  // the connection goes back to the shared cache at once
    phase = Phase::Done;
  }

  void drain_messages() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      // Messages for any other handle, or any that arrive after the stream has left Running, are
      // read and dropped.
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy && phase == Phase::Running) {
        finish_hop(m->data.result);
        return;  // a new hop, if any, has its own messages later
      }
    }
  }

  StreamEvent next(std::chrono::milliseconds limit, const BodySink& body_sink) {
    // Clears the sink on every return, so body bytes arriving outside next() find no sink and
    // pause the transfer.
    struct SinkScope {
      Transfer& t;
      ~SinkScope() { t.sink = nullptr; }
    } scope{*this};
    sink = &body_sink;
    delivered = 0;
    const auto until = Clock::now() + limit;
    for (;;) {
      // A completed head is reported once; abort sets head_delivered so a pending head is never
      // reported after an abort.
      if (head_complete && !head_delivered) {
        head_delivered = true;
        return {StreamEvent::Kind::Head};
      }
      if (phase == Phase::Done) return {StreamEvent::Kind::End};
      if (phase == Phase::Failed) return {StreamEvent::Kind::Failed};

      // libcurl may hand the held-back bytes to on_body within this call or within the perform
      // that follows; the sink is set in either case.
      if (paused) {  // hands the held-back bytes to the sink
        paused = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);
      }
      if (!sink_stopped) {
        int running = 0;
        if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
          fail(HttpFailure::Other, send_text(url, curl_multi_strerror(mc)));
          continue;
        }
        drain_messages();
      }
      // The sink stopped but the transfer did not finish in this perform, so it fails now instead
      // of waiting for libcurl to report.
      if (sink_stopped && phase == Phase::Running) {
        fail(HttpFailure::Other, body_text(url, "the receiver stopped the transfer"));
        continue;
      }
      // Delivered bytes end the call at once, as one Data event for each call of next().
      if (delivered > 0) return {StreamEvent::Kind::Data, delivered};
      // A pending head or a finished phase is reported at the top of the loop without waiting.
      if ((head_complete && !head_delivered) || phase != Phase::Running) continue;

      // A wake that arrived before the wait returns without polling.
      if (wake->pending.exchange(false)) return {StreamEvent::Kind::Woken};
      auto now = Clock::now();
      if (now >= until) return {StreamEvent::Kind::TimedOut};
      // Rounded up, so 0.4 ms left polls for 1 ms rather than spinning with a timeout of 0.
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      int wait_ms = static_cast<int>(std::min<long long>(wait, INT_MAX));
      // Returns on socket activity, on the timeout, or on curl_multi_wakeup from Waker::wake.
      if (CURLMcode mc = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr); mc != CURLM_OK) {
        fail(HttpFailure::Other, send_text(url, curl_multi_strerror(mc)));
        continue;
      }
      if (wake->pending.exchange(false)) return {StreamEvent::Kind::Woken};
    }
  }
};

HttpStream::HttpStream(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
HttpStream::HttpStream(HttpStream&&) noexcept = default;
HttpStream& HttpStream::operator=(HttpStream&&) noexcept = default;
HttpStream::~HttpStream() = default;

StreamEvent HttpStream::next(std::chrono::milliseconds limit, const BodySink& sink) {
  return t_->next(limit, sink);
}

// Only a running stream can be aborted; its easy handle is ended and the connection closed, and
// the next call of next() reports Failed.
void HttpStream::abort() {
  Transfer& t = *t_;
  if (t.phase != Transfer::Phase::Running) return;
  t.head_delivered = true;  // nothing more is handed out, a pending head included
  // The text starts "reading the response body from" once a head was complete, and "request to"
  // before that.
  t.fail(HttpFailure::Other, (t.head_complete ? body_text : send_text)(t.url, "aborted"));
}

const ResponseHead& HttpStream::head() const {
  return t_->head;
}

const HttpError& HttpStream::error() const {
  return t_->error;
}

Waker HttpStream::waker() const {
  return Waker(t_->wake);
}

ResponseHead HttpStream::take_head() {
  return std::move(t_->head);
}

HttpStream HttpStream::start(std::shared_ptr<const ClientState> client, Request request,
                             size_t receive_buffer, bool body_with_head) {
  auto t = std::make_unique<Transfer>();
  t->started = Clock::now();
  t->body_with_head = body_with_head;
  t->client = std::move(client);
  t->req = std::move(request);
  t->receive_buffer = receive_buffer;
  t->url = t->req.url;
  // An unbuilt client gives a stream that is already Failed, reported at the first next(), and no
  // multi handle is taken.
  if (!t->client) {
    t->fail(HttpFailure::Other, send_text(t->url, "the HTTP client was not built"));
    return HttpStream(std::move(t));
  }
  // The request's own timeout wins over the client's, and the clock started before any hop.
  if (auto limit = t->req.timeout ? t->req.timeout : t->client->options.request_timeout)
    t->deadline = t->started + *limit;
  // Every header is checked before anything is sent, and the first bad one fails the stream.
  for (const auto& [name, value] : t->req.headers) {
    if (auto bad = check_header(name, value)) {
      t->fail(HttpFailure::Other, send_text(t->url, *bad));
      return HttpStream(std::move(t));
    }
  }
  // Without a parsed origin the URL is normalised first, and the normalised text is what the hops
  // and later failure texts use.
  if (!t->req.origin) {
    auto normal = normalize_url(t->req.url);
    if (!normal) {
      t->fail(HttpFailure::Other,
              send_text(t->url, t->url.empty() ? std::string("the address is empty")
                                               : "invalid URL: " + normal.error()));
      return HttpStream(std::move(t));
    }
    t->url = std::move(*normal);
  }
  t->multi = MultiPool::instance().take();
  if (!t->multi) {
    t->fail(HttpFailure::Other, send_text(t->url, "out of memory"));
    return HttpStream(std::move(t));
  }
  {
    std::lock_guard lock(t->wake->mu);
    // Published under the mutex so that Waker::wake can reach this multi handle from now on.
    t->wake->multi = t->multi;
  }
  // start_hop can fail; the stream is returned either way and reports the failure at the first
  // next().
  t->start_hop();
  return HttpStream(std::move(t));
}

}  // namespace brisel::net
