// A request whose body is handed over piece by piece, for the transfer engine.
//
// The stream runs on its owner's thread: nothing happens between calls of next(). Each call
// waits at most its time limit for the next thing: the response head (once, after redirects),
// body bytes (handed to the sink straight from libcurl's receive buffer, so the sink's copy is
// the only one), the end, or a failure. Another thread can cut a wait short at once through a
// Waker. Dropping the stream (or abort()) ends the transfer at any point.
//
// A Data answer may cover several sink calls, each a piece of at most the 512 KiB receive
// buffer; the sink runs only inside next(), on the owner's thread. Bytes that arrive with the
// head are held back by libcurl until the head has been handed out (the one extra copy, once
// per response). Typical use by a transfer engine:
//
//   HttpStream s = client.open(Request::get(url).header("Range", "bytes=100-"));
//   cancel.subscribe([w = s.waker()] { w.wake(); });
//   for (;;) switch (s.next(idle_timeout, sink).kind) { ... }
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "net/http_types.h"

namespace brisel::net {

class HttpClient;
struct ClientState;

// Receives body bytes; false stops the transfer (next() then answers Failed).
using BodySink = std::function<bool(std::string_view piece)>;

struct StreamEvent {
  enum class Kind {
    Head,      // head() is ready; body bytes follow in later calls
    Data,      // `bytes` were handed to the sink during this call
    End,       // the body is complete
    Failed,    // error() tells why; before Head: the request was not answered
    Woken,     // a Waker cut the wait short
    TimedOut,  // the call's time limit ran out; the transfer goes on
  };
  Kind kind;
  size_t bytes = 0;
};

class Waker {
 public:
  Waker() = default;
  // Makes the stream's current wait return Woken at once (or its next one, when it is not
  // waiting). Safe from any thread, also after the stream has gone.
  void wake() const;

 private:
  friend class HttpStream;
  struct State;
  explicit Waker(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

class HttpStream {
 public:
  HttpStream(HttpStream&&) noexcept;
  HttpStream& operator=(HttpStream&&) noexcept;
  ~HttpStream();

  StreamEvent next(std::chrono::milliseconds limit, const BodySink& sink);

  // Ends the transfer now (its connection is closed); next() then answers Failed.
  void abort();

  const ResponseHead& head() const;  // after Head
  const HttpError& error() const;    // after Failed
  Waker waker() const;

  struct Transfer;

 private:
  friend class HttpClient;
  explicit HttpStream(std::unique_ptr<Transfer> t);
  // `body_with_head`: body bytes may reach the sink before Head is answered (Data then comes
  // first); the sink must not need the head.
  static HttpStream start(std::shared_ptr<const ClientState> client, Request request,
                          size_t receive_buffer, bool body_with_head = false);
  ResponseHead take_head();
  std::unique_ptr<Transfer> t_;
};

}  // namespace brisel::net
