// One streamed GET for the transfer engine: waits for the response head and for each piece of
// the body with a deadline, and can be woken from any thread so that a pause or cancel acts at
// once instead of at the next piece.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace brisel::downloader {

using Clock = std::chrono::steady_clock;

// Wakes the waits of a run's streams; shared with the signal callbacks, which may fire on any
// thread at any time, also after the stream has ended.
class Waker {
 public:
  void wake();
  // True once after a wake() (and clears it).
  bool take();

 private:
  friend class HttpStream;
  void attach(void* multi);
  void detach();
  std::mutex mu_;
  void* multi_ = nullptr;
  bool woken_ = false;
};

class HttpStream {
 public:
  enum class Wait {
    Ready,    // the head is there (wait_head) or a piece is (next)
    End,      // the body has ended without error
    Error,    // the transfer failed: error()
    Timeout,  // nothing came before the deadline
    Woken,    // Waker::wake() was called
  };

  HttpStream(std::shared_ptr<Waker> waker);
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  // Starts a GET of `url` with the extra header lines ("Name: value"). False when the request
  // cannot be made; error() tells why.
  bool start(const net::HttpClient& client, const std::string& url,
             const std::vector<std::string>& headers);
  Wait wait_head(Clock::time_point deadline);
  long status() const { return status_; }
  const std::optional<std::string>& content_length() const { return content_length_; }
  // The next piece of the body; the view stays valid until the next call.
  Wait next(Clock::time_point deadline, std::string_view& piece);
  const std::string& error() const { return error_; }

 private:
  static size_t on_header(char* data, size_t size, size_t n, void* self);
  static size_t on_body(char* data, size_t size, size_t n, void* self);
  Wait pump(Clock::time_point deadline, bool for_head);

  std::shared_ptr<Waker> waker_;
  void* multi_ = nullptr;
  void* easy_ = nullptr;
  void* header_list_ = nullptr;
  char errbuf_[256] = {};
  long status_ = 0;
  bool location_ = false;
  bool head_done_ = false;
  bool done_ = false;
  bool paused_ = false;
  int result_ = 0;
  std::optional<std::string> content_length_;
  std::string pending_;  // received, not yet handed out
  std::string piece_;    // handed out by the last next()
  std::string error_;
};

}  // namespace brisel::downloader
