/*
 * Tests the single-instance guard on abstract local sockets. acquire_instance binds a name and,
 * when it wins, returns Owner with a listening descriptor. A later call for that name gets
 * AlreadyRunning while that descriptor stays open. request_show connects to the owner, sends
 * kShowRequest and waits up to a given time for a reply, and accept_pending returns the
 * connections waiting on the owner's socket.
 */
#include "shell/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

namespace brisel::shell {
namespace {

std::string unique_name(const char* tag) {
  // The process id keeps test runs in parallel processes from sharing a name.
  return std::string("KelvornBriselTest_") + tag + "_" + std::to_string(::getpid());
}

TEST(SingleInstance, SecondAcquireFindsTheNameTakenUntilTheOwnerCloses) {
  const std::string name = unique_name("guard");
  GuardResult first = acquire_instance(name);
  ASSERT_EQ(first.state, GuardState::Owner) << first.error;
  // The first result still holds its listening socket, so the name is taken.
  EXPECT_EQ(acquire_instance(name).state, GuardState::AlreadyRunning);
  ::close(first.listen_fd);
  // The kernel frees an abstract name with its last socket: nothing to clean up after a crash.
  GuardResult again = acquire_instance(name);
  EXPECT_EQ(again.state, GuardState::Owner);
  ::close(again.listen_fd);
}

TEST(SingleInstance, ShowRequestGetsTheOwnersAnswer) {
  const std::string name = unique_name("show");
  GuardResult owner = acquire_instance(name);
  ASSERT_EQ(owner.state, GuardState::Owner);
  auto answer =
      std::async(std::launch::async, [&] { return request_show(name, std::chrono::seconds(5)); });
  int conn = -1;
  // Up to 500 tries 10 ms apart, about 5 s, the same as the request's own limit.
  for (int i = 0; i < 500 && conn < 0; ++i) {
    auto pending = accept_pending(owner.listen_fd);
    if (!pending.empty())
      conn = pending.front();
    else
      ::usleep(10000);
  }
  ASSERT_GE(conn, 0);
  // The zeroed buffer and a recv of at most 15 bytes keep a terminating NUL for EXPECT_STREQ.
  char buf[16] = {};
  for (int i = 0; i < 500; ++i) {  // the accepted socket is non-blocking
    if (::recv(conn, buf, sizeof buf - 1, 0) > 0) break;
    ::usleep(10000);
  }
  EXPECT_STREQ(buf, kShowRequest);
  ::send(conn, kShownAnswer, std::strlen(kShownAnswer), MSG_NOSIGNAL);
  EXPECT_EQ(answer.get(), kShownAnswer);
  ::close(conn);
  ::close(owner.listen_fd);
}

TEST(SingleInstance, ShowRequestGivesUpWhenTheOwnerDoesNotAnswer) {
  const std::string name = unique_name("silent");
  GuardResult owner = acquire_instance(name);
  ASSERT_EQ(owner.state, GuardState::Owner);
  // An owner still starting never accepts: the second start waits only as long as it was told.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(request_show(name, std::chrono::milliseconds(300)), "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  // After the timeout, at most one connection from the request is left waiting.
  EXPECT_TRUE(accept_pending(owner.listen_fd).size() <= 1);
  ::close(owner.listen_fd);
  // With no owner at all, the request also ends with an empty answer.
  EXPECT_EQ(request_show(unique_name("nobody"), std::chrono::milliseconds(300)), "");
}

TEST(SingleInstance, NameFromTheEnvironment) {
  ::unsetenv("BRISEL_INSTANCE_NAME");
  EXPECT_EQ(instance_name(), "KelvornBrisel_SingleInstance");
  ::setenv("BRISEL_INSTANCE_NAME", "Other", 1);
  EXPECT_EQ(instance_name(), "Other");
  ::unsetenv("BRISEL_INSTANCE_NAME");
  // A 200-character name cannot be bound, and acquire_instance reports NoGuard for it rather than
  // Owner or AlreadyRunning.
  EXPECT_EQ(acquire_instance(std::string(200, 'x')).state, GuardState::NoGuard);
}

}  // namespace
}  // namespace brisel::shell
