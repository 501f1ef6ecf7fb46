/*
 * Runs one GET on a private curl multi handle, driven on the caller's thread. start configures the
 * transfer; wait_head and next both go through pump, which performs and polls in slices of at most
 * one second until the deadline. The header callback tracks status and Content-Length and decides
 * which head is final; the body callback buffers into pending_ and pauses the transfer once 1 MiB
 * is held. The Waker shares the multi handle under a mutex, so wake() from another thread breaks
 * the poll and the next round returns Woken.
 */
#include "downloader/http_stream.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace brisel::downloader {

namespace {
// Received bytes held back at most before the stream stops reading from the socket.
constexpr size_t kPendingCap = 1 << 20;
// 256 KiB, used both as curl's receive buffer and as the first reservation of pending_.
constexpr long kReceiveBuffer = 256 * 1024;

// Only the line is lowercased, so `name` must be given in lowercase: "Content-Length: 12" matches
// "content-length:".
bool iequals_prefix(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}
}  // namespace

void Waker::wake() {
  std::lock_guard lock(mu_);
  woken_ = true;
  // curl_multi_wakeup makes a running curl_multi_poll return at once; the flag makes pump return
  // Woken even when no poll is running.
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

bool Waker::take() {
  std::lock_guard lock(mu_);
  return std::exchange(woken_, false);
}

void Waker::attach(void* multi) {
  std::lock_guard lock(mu_);
  multi_ = multi;
}

void Waker::detach() {
  std::lock_guard lock(mu_);
  multi_ = nullptr;
}

HttpStream::HttpStream(std::shared_ptr<Waker> waker) : waker_(std::move(waker)) {}

HttpStream::~HttpStream() {
  // Detached before curl_multi_cleanup so that a late wake() finds no handle instead of a freed
  // one.
  if (waker_) waker_->detach();
  if (easy_) {
    if (multi_) curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(easy_));
    curl_easy_cleanup(static_cast<CURL*>(easy_));
  }
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
  if (header_list_) curl_slist_free_all(static_cast<curl_slist*>(header_list_));
}

size_t HttpStream::on_header(char* data, size_t size, size_t n, void* p) {
  auto* self = static_cast<HttpStream*>(p);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or an interim answer): forget the previous head.
    self->status_ = 0;
    self->location_ = false;
    self->content_length_.reset();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      long code = 0;
      // Reads the digits after the first space: "HTTP/1.1 206 Partial Content" gives 206.
      for (size_t i = sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]));
           ++i)
        code = code * 10 + (line[i] - '0');
      self->status_ = code;
    }
  } else if (trim(line).empty()) {
    // A blank line ends a head; a 1xx head, or a 301/302/303/307/308 with a Location that curl
    // will follow, leaves head_done_ false so the next head is waited for. A 302 without Location
    // is final.
    bool interim = self->status_ / 100 == 1;
    bool followed =
        self->location_ && (self->status_ == 301 || self->status_ == 302 || self->status_ == 303 ||
                            self->status_ == 307 || self->status_ == 308);
    if (!interim && !followed) self->head_done_ = true;
  } else if (iequals_prefix(line, "content-length:")) {
    // 15 is the length of "content-length:"; the value is kept as text.
    self->content_length_ = std::string(trim(line.substr(15)));
  } else if (iequals_prefix(line, "location:")) {
    self->location_ = true;
  }
  return size * n;
}

size_t HttpStream::on_body(char* data, size_t size, size_t n, void* p) {
  auto* self = static_cast<HttpStream*>(p);
  self->head_done_ = true;
  // The cap is checked before appending, so pending_ can exceed it by one chunk; a paused chunk is
  // delivered again by curl after CURLPAUSE_CONT.
  if (self->pending_.size() >= kPendingCap) {
    self->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  self->pending_.append(data, size * n);
  return size * n;
}

bool HttpStream::start(const net::HttpClient& client, const std::string& url,
                       const std::vector<std::string>& headers) {
  (void)client;
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  easy_ = easy;
  multi_ = multi;
  // Handles are stored first so that the destructor frees one that was made even when the other
  // failed.
  if (!easy || !multi) {
    error_ = "failed to initialise the HTTP transfer";
    return false;
  }
  curl_slist* list = nullptr;
  for (auto& h : headers) list = curl_slist_append(list, h.c_str());
  header_list_ = list;
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "kelvorn-brisel/0.1.0");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpStream::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpStream::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  if (curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) != CURLE_OK) {
    error_ = "URL rejected: Malformed input to a URL function";
    return false;
  }
  pending_.reserve(kReceiveBuffer);
  curl_multi_add_handle(multi, easy);
  // A wake() before this still sets the flag, which pump checks first.
  waker_->attach(multi);
  return true;
}

// Drives the transfer until the head (for_head) or a piece is there, the transfer ends, the
// deadline passes or the waker fires.
HttpStream::Wait HttpStream::pump(Clock::time_point deadline, bool for_head) {
  auto* multi = static_cast<CURLM*>(multi_);
  for (;;) {
    if (waker_->take()) return Wait::Woken;
    if (for_head ? (head_done_ || done_) : !pending_.empty()) break;
    if (done_) break;
    // Reached only when pending_ is empty, so reading resumes after the caller has drained the
    // buffer; wait_head never resumes it.
    if (!for_head && paused_) {
      paused_ = false;
      curl_easy_pause(static_cast<CURL*>(easy_), CURLPAUSE_CONT);
      continue;
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    // With one easy handle attached, a DONE message means this transfer ended.
    while (CURLMsg* m = curl_multi_info_read(multi, &running)) {
      if (m->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = m->data.result;
      }
    }
    if (for_head ? (head_done_ || done_) : (!pending_.empty() || done_)) break;
    auto now = Clock::now();
    if (now >= deadline) return Wait::Timeout;
    // The extra millisecond keeps a sub-millisecond remainder, truncated to 0, from becoming a
    // busy poll; 2.5 s left waits 1000 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    int numfds = 0;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)), &numfds);
  }
  // Buffered data is handed out before any error, so an error is reported only once pending_ is
  // empty.
  if (for_head && head_done_) return Wait::Ready;
  if (!for_head && !pending_.empty()) return Wait::Ready;
  if (result_ != CURLE_OK) {
    error_ = errbuf_[0] ? std::string(errbuf_) : curl_easy_strerror(static_cast<CURLcode>(result_));
    return Wait::Error;
  }
  if (for_head) return Wait::Ready;  // a response without a body
  return Wait::End;
}

HttpStream::Wait HttpStream::wait_head(Clock::time_point deadline) {
  return pump(deadline, true);
}

HttpStream::Wait HttpStream::next(Clock::time_point deadline, std::string_view& piece) {
  piece_.clear();
  Wait w = pump(deadline, false);
  if (w == Wait::Ready) {
    // The swap keeps both buffers' capacity; the view stays valid until the next call clears
    // piece_.
    piece_.swap(pending_);
    piece = piece_;
  }
  return w;
}

}  // namespace brisel::downloader
