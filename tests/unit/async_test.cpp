#include "support/async.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace brisel {
namespace {

// Runs granted continuations inline so the order of grants is observable.
std::shared_ptr<FairSemaphore> inline_semaphore(size_t n) {
  return FairSemaphore::create(n, [](std::function<void()> fn) { fn(); });
}

TEST(FairSemaphore, WaitersGetPermitsInArrivalOrder) {
  auto sem = inline_semaphore(3);
  std::vector<int> started;
  // Growing `held` from inside a grant moves the permit whose release() is running.
  std::vector<Permit> held;
  for (int i = 0; i < 5; ++i)
    sem->acquire([&, i](Permit p) {
      started.push_back(i);
      held.push_back(std::move(p));
    });
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(sem->waiting(), 2u);
  // A permit due to a waiter is never free for try_acquire.
  EXPECT_FALSE(sem->try_acquire().has_value());
  Permit first = std::move(held[0]);
  first.release();
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(sem->try_acquire().has_value());
  held[1].release();
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4}));
  held[2].release();
  auto p = sem->try_acquire();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(sem->available(), 0u);
  // A moved permit releases once, from its new owner.
  Permit moved = std::move(*p);
  moved = Permit();
  EXPECT_EQ(sem->available(), 1u);
}

TEST(FairSemaphore, ReleaseHereRunsTheNextWaiterOnTheSameThreadAfterTheCurrentOne) {
  std::vector<std::function<void()>> dispatched;
  auto sem = FairSemaphore::create(
      1, [&](std::function<void()> fn) { dispatched.push_back(std::move(fn)); });
  std::vector<std::string> log;
  Permit kept;
  bool here = false;
  sem->acquire([&](Permit p) {
    here = p.release_here();
    log.push_back("first ends");
  });
  sem->acquire([&](Permit p) {
    log.push_back("second");
    kept = std::move(p);
  });
  sem->acquire([&](Permit) { log.push_back("third"); });
  ASSERT_EQ(dispatched.size(), 1u);
  dispatched[0]();
  // The second ran on the thread of the first, after it, with no dispatch of its own.
  EXPECT_EQ(log, (std::vector<std::string>{"first ends", "second"}));
  EXPECT_EQ(dispatched.size(), 1u);
  EXPECT_TRUE(here);
  // A release outside a continuation of the semaphore dispatches the next waiter as before.
  EXPECT_FALSE(kept.release_here());
  ASSERT_EQ(dispatched.size(), 2u);
  dispatched[1]();
  EXPECT_EQ(log.back(), "third");
  EXPECT_EQ(sem->available(), 1u);
}

TEST(FairSemaphore, WorkRunsOnceTheContinuationHandedOnHasReturned) {
  std::vector<std::function<void()>> dispatched;
  auto sem = FairSemaphore::create(1, [&](std::function<void()> fn) { dispatched.push_back(fn); });
  std::vector<std::string> log;
  sem->acquire([&](Permit p) {
    EXPECT_TRUE(p.release_here());
    FairSemaphore::run_after_next([&] { log.push_back("first's work"); });
    log.push_back("first ends");
  });
  sem->acquire([&](Permit p) {
    log.push_back("second");
    EXPECT_TRUE(p.release_here());
    FairSemaphore::run_after_next([&] { log.push_back("second's work"); });
  });
  // The third throws: the work left for after it goes to another thread.
  sem->acquire([&](Permit) {
    log.push_back("third");
    throw std::runtime_error("third fails");
  });
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_THROW(dispatched[0](), std::runtime_error);
  EXPECT_EQ(log, (std::vector<std::string>{"first ends", "second", "first's work", "third"}));
  ASSERT_EQ(dispatched.size(), 2u);
  dispatched[1]();
  EXPECT_EQ(log.back(), "second's work");
  // Outside a continuation the work runs at once.
  FairSemaphore::run_after_next([&] { log.push_back("at once"); });
  EXPECT_EQ(log.back(), "at once");
}

TEST(FairSemaphore, ManyWaitersCostNoThreads) {
  auto sem = FairSemaphore::create(
      3, [](std::function<void()> fn) { Executor::global().spawn_blocking(std::move(fn)); });
  std::vector<Permit> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::move(*sem->try_acquire()));
  size_t before = Executor::global().blocking_threads();
  std::atomic<int> done{0};
  for (int i = 0; i < 10000; ++i) sem->acquire([&](Permit) { ++done; });
  // Ten thousand waiters are queued continuations: no thread runs or waits for them.
  EXPECT_EQ(sem->waiting(), 10000u);
  EXPECT_LE(Executor::global().blocking_threads(), before);
  EXPECT_EQ(done.load(), 0);
  held.clear();
  // A continuation gives its permit back once it has returned, just after counting itself.
  for (int i = 0; i < 2000 && (done < 10000 || sem->available() < 3); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(done.load(), 10000);
  EXPECT_EQ(sem->available(), 3u);
}

TEST(FairSharedMutex, WaitingWriterHoldsBackLaterReaders) {
  RwLocked<int> value(0);
  std::vector<std::string> order;
  std::mutex order_mu;
  auto note = [&](std::string s) {
    std::lock_guard l(order_mu);
    order.push_back(std::move(s));
  };
  auto wait_for_waiters = [&](size_t n) {
    for (int i = 0; i < 6000 && value.waiting() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(value.waiting(), n);
  };
  auto reader = std::make_unique<RwLocked<int>::ReadGuard>(value.read());
  std::thread writer([&] {
    auto w = value.write();
    *w = 1;
    note("writer");
  });
  wait_for_waiters(1);
  std::thread late_reader([&] {
    auto r = value.read();
    note("reader saw " + std::to_string(*r));
  });
  wait_for_waiters(2);
  {
    std::lock_guard l(order_mu);
    EXPECT_TRUE(order.empty());
  }
  reader.reset();
  writer.join();
  late_reader.join();
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader saw 1"}));
}

TEST(CancelTokenAndCompletion, CallbacksRunOnce) {
  CancelToken t;
  int calls = 0;
  auto id = t.subscribe([&] { ++calls; });
  t.subscribe([&] { ++calls; });
  t.unsubscribe(id);
  t.cancel();
  t.cancel();
  EXPECT_TRUE(t.is_cancelled());
  EXPECT_EQ(calls, 1);
  t.subscribe([&] { ++calls; });  // already fired: runs at once
  EXPECT_EQ(calls, 2);

  Completion c;
  std::promise<void> p;
  c.on_finished([&] { p.set_value(); });
  Executor::global().run_after(std::chrono::milliseconds(10), [c] { c.finish(); });
  c.wait();
  EXPECT_TRUE(c.is_finished());
  p.get_future().wait();
}

}  // namespace
}  // namespace brisel
