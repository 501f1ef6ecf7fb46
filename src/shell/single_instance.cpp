/*
 * Implements the single-instance guard with Linux socket calls. acquire_instance binds and listens
 * on an abstract address, and request_show connects to it, sends the show line and reads until a
 * newline or the deadline. accept_pending drains connections already queued on the owner's socket.
 * All three build the address through make_address, so an empty name or one that is too long fails
 * the same way in each of them.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "files/unique_fd.h"
#include "support/env.h"

namespace brisel::shell {

namespace {

// "\0name": an abstract address, not a file; its length counts only the name's bytes.
bool make_address(const std::string& name, sockaddr_un& addr, socklen_t& len) {
  // Zeroing leaves sun_path[0] as NUL, and that leading zero makes the address abstract.
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The +1 is the leading NUL, so the name can use at most sizeof sun_path minus one bytes.
  if (name.empty() || name.size() + 1 > sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  // No trailing NUL is counted: the 28-byte default name gives 2 + 1 + 28 = 31 on Linux, where
  // sun_path starts at offset 2.
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

// Callers use this right after the failing call, before anything else can change errno.
std::string errno_text() {
  return std::strerror(errno);
}

}  // namespace

std::string instance_name() {
  return env::get("BRISEL_INSTANCE_NAME").value_or(kDefaultInstanceName);
}

GuardResult acquire_instance(const std::string& name) {
  sockaddr_un addr;
  socklen_t len = 0;
  if (!make_address(name, addr, len)) return {GuardState::NoGuard, -1, "instance name too long"};
  // CLOEXEC: the web engine's helper processes must not inherit the name and keep it taken.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {GuardState::NoGuard, -1, errno_text()};
  // Only EADDRINUSE means another owner; any other bind error leaves the process unguarded.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    int err = errno;
    if (err == EADDRINUSE) return {GuardState::AlreadyRunning, -1, {}};
    return {GuardState::NoGuard, -1, std::strerror(err)};
  }
  if (::listen(fd.get(), 16) != 0) return {GuardState::NoGuard, -1, errno_text()};
  // release hands the listening descriptor to the caller, who must close it.
  return {GuardState::Owner, fd.release(), {}};
}

std::string request_show(const std::string& name, std::chrono::milliseconds timeout) {
  sockaddr_un addr;
  socklen_t len = 0;
  // Every failure before an answer returns an empty string, the same as a timeout.
  if (!make_address(name, addr, len)) return {};
  UniqueFd owned(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!owned) return {};
  const int fd = owned.get();
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
    const size_t n = std::strlen(kShowRequest);
    // Reading starts only if the whole request went out in one send.
    if (::send(fd, kShowRequest, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n)) {
      auto deadline = std::chrono::steady_clock::now() + timeout;
      char buf[64];
      // The result can lack a newline after a timeout or a close, and it can hold bytes past the
      // newline.
      while (answer.find('\n') == std::string::npos) {
        // The time left is computed again on each pass, so several polls together never wait
        // longer than timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        // A zero from recv means the peer closed the connection.
        if (got <= 0) break;
        answer.append(buf, static_cast<size_t>(got));
      }
    }
  }
  return answer;
}

std::vector<int> accept_pending(int listen_fd) {
  std::vector<int> out;
  const int flags = ::fcntl(listen_fd, F_GETFL);
  // The socket is made non-blocking for the loop, so accept4 fails with EAGAIN on an empty queue
  // instead of blocking; the original flags are restored afterwards.
  if (flags < 0 || ::fcntl(listen_fd, F_SETFL, flags | O_NONBLOCK) != 0) return out;
  for (;;) {
    int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.push_back(c);
  }
  ::fcntl(listen_fd, F_SETFL, flags);
  return out;
}

}  // namespace brisel::shell
