// A small scripted HTTP/1.1 server on a loopback address for the client layer's tests.
// Each connection runs on its own thread and serves requests until either side closes it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <strings.h>

namespace brisel::net::testing {

// Clients built without proxies read the proxy environment; the tests talk to loopback
// servers directly, whatever the machine running them has set.
inline const bool kProxyEnvironmentCleared = [] {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
  return true;
}();

struct SeenRequest {
  std::string method;
  std::string target;  // as on the request line
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string peer;    // client address
  int connection = 0;  // 1-based number of the connection it came on

  std::string header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return "";
  }
  bool has_header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (strcasecmp(n.c_str(), name.c_str()) == 0) return true;
    return false;
  }
};

class TestServer;

// What a handler uses to answer; the connection stays open for the next request unless
// close() was called.
class Reply {
 public:
  Reply(TestServer& server, int fd) : server_(server), fd_(fd) {}
  bool send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool respond(int status, const std::string& body,
               const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    bool has_length = false;
    for (const auto& [n, v] : headers) {
      head += n + ": " + v + "\r\n";
      has_length = has_length || strcasecmp(n.c_str(), "content-length") == 0;
    }
    if (!has_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "\r\n";
    return send_raw(head) && send_raw(body);
  }
  void close() { closed_ = true; }
  bool closed() const { return closed_; }
  // Sleeps up to `d`, returning early (false) when the server is being stopped.
  bool pause(std::chrono::milliseconds d);
  int fd() const { return fd_; }

 private:
  TestServer& server_;
  int fd_;
  bool closed_ = false;
};

class TestServer {
 public:
  using Handler = std::function<void(const SeenRequest&, Reply&)>;

  explicit TestServer(Handler handler, const char* address = "127.0.0.1")
      : handler_(std::move(handler)), address_(address) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address, &sa.sin_addr);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listen_fd_, 64) != 0)
      throw std::runtime_error("test server cannot listen");
    socklen_t len = sizeof sa;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~TestServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mu_);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
  }

  int port() const { return port_; }
  std::string base() const { return "http://" + address_ + ":" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  int connections() const { return connections_.load(); }
  int open_connections() const {
    std::lock_guard lock(mu_);
    return static_cast<int>(open_fds_.size());
  }

  bool wait_stop(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, d, [this] { return stopping_; });
  }

 private:
  void accept_loop() {
    for (;;) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      int fd = ::accept(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len);
      if (fd < 0) return;
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      int number = ++connections_;
      open_fds_.push_back(fd);
      workers_.emplace_back([this, fd, number, p = std::string(text)] { serve(fd, number, p); });
    }
  }

  void serve(int fd, int number, const std::string& peer) {
    std::string buf;
    char chunk[16384];
    for (;;) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return finish(fd);
        buf.append(chunk, static_cast<size_t>(n));
      }
      SeenRequest r;
      r.peer = peer;
      r.connection = number;
      std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);
      size_t line_end = head.find("\r\n");
      std::string request_line = head.substr(0, line_end);
      size_t sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
      r.method = request_line.substr(0, sp1);
      r.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
      size_t length = 0;
      for (size_t pos = line_end; pos != std::string::npos && pos < head.size();) {
        size_t next = head.find("\r\n", pos + 2);
        std::string line =
            head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        pos = next;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon), value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (strcasecmp(name.c_str(), "content-length") == 0) length = std::stoul(value);
        r.headers.emplace_back(name, value);
      }
      while (buf.size() < length) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return finish(fd);
        buf.append(chunk, static_cast<size_t>(n));
      }
      r.body = buf.substr(0, length);
      buf.erase(0, length);
      {
        std::lock_guard lock(mu_);
        seen_.push_back(r);
      }
      Reply reply(*this, fd);
      handler_(r, reply);
      if (reply.closed()) return finish(fd);
    }
  }

  void finish(int fd) {
    std::lock_guard lock(mu_);
    std::erase(open_fds_, fd);
    ::close(fd);
  }

  friend class Reply;
  Handler handler_;
  std::string address_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::vector<SeenRequest> seen_;
  std::atomic<int> connections_{0};
};

inline bool Reply::pause(std::chrono::milliseconds d) {
  return server_.wait_stop(d);
}

}  // namespace brisel::net::testing
