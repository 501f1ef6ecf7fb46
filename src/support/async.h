// The task runtime: a worker pool, a growing pool for blocking work, timers, cancellation
// signals, completion handles, a fair semaphore whose waiters are queued continuations, and
// fair reader-writer locks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace brisel {

class ThreadPool;

class Executor {
 public:
  static Executor& global();
  // Short work: command bodies' continuations, bookkeeping.
  void spawn(std::function<void()> fn);
  // Work that may block on files, digests or the network (grows up to 512 threads).
  void spawn_blocking(std::function<void()> fn);
  // Runs `fn` on the worker pool after `delay`.
  void run_after(std::chrono::milliseconds delay, std::function<void()> fn);
  size_t blocking_threads() const;

 private:
  Executor();
  ~Executor();
  struct Timers;
  std::unique_ptr<ThreadPool> workers_;
  std::unique_ptr<ThreadPool> blocking_;
  std::unique_ptr<Timers> timers_;
};

// A one-shot signal; callbacks run once, on the thread that fires it (or at once when
// subscribing to a fired signal). Copies share one signal.
class CancelToken {
 public:
  CancelToken();
  void cancel() const;
  bool is_cancelled() const;
  // Returns an id for unsubscribe.
  uint64_t subscribe(std::function<void()> fn) const;
  void unsubscribe(uint64_t id) const;
  // Copies of one signal compare equal.
  bool operator==(const CancelToken& o) const { return state_ == o.state_; }
  // Lets go of this copy's signal: afterwards it never fires and cancel() does nothing (for a
  // task that has ended and will never run again).
  void release() { state_.reset(); }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Set once when a spawned piece of work has ended; waiters and callbacks see it.
class Completion {
 public:
  Completion();
  void finish() const;
  bool is_finished() const;
  void wait() const;
  // Runs `fn` when finished (at once when already finished).
  void on_finished(std::function<void()> fn) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class FairSemaphore;

// An owned permit: returns its slot when dropped (to the oldest waiter first).
class Permit {
 public:
  Permit() = default;
  Permit(Permit&& o) noexcept : sem_(std::move(o.sem_)) {}
  Permit& operator=(Permit&& o) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { release(); }
  void release();
  // Gives the permit back as release() does. When it passes to a waiter and the calling thread
  // is running a continuation of the same semaphore, the waiter's continuation runs on this
  // thread right after the current one has returned, instead of waking another thread: for a
  // holder whose work after the release is short. True when the waiter's continuation will
  // run on this thread in that way.
  bool release_here();
  explicit operator bool() const { return sem_ != nullptr; }

 private:
  friend class FairSemaphore;
  explicit Permit(std::shared_ptr<FairSemaphore> s) : sem_(std::move(s)) {}
  std::shared_ptr<FairSemaphore> sem_;
};

class FairSemaphore : public std::enable_shared_from_this<FairSemaphore> {
 public:
  using Continuation = std::function<void(Permit)>;
  // `dispatch` runs a granted continuation (the runtime's: on its executor's blocking pool).
  static std::shared_ptr<FairSemaphore> create(size_t permits,
                                               std::function<void(std::function<void()>)> dispatch);
  // Queues `cont`; it receives a permit in arrival order. Never blocks the caller.
  void acquire(Continuation cont);
  // A permit at once, or nothing; a permit due to a waiter is never free.
  std::optional<Permit> try_acquire();
  size_t available() const;
  size_t waiting() const;
  // Runs `work` on the calling thread once the continuation that Permit::release_here handed
  // to it has returned (on another thread, should that one throw); work left so earlier and not
  // run yet runs now. When the calling thread runs no continuation of a semaphore, `work` runs
  // now.
  static void run_after_next(std::function<void()> work);

 private:
  friend class Permit;
  struct LocalRunner;
  static thread_local LocalRunner* t_runner;
  FairSemaphore(size_t permits, std::function<void(std::function<void()>)> dispatch);
  bool release_one(bool here);
  // Hands a granted continuation to `dispatch_`, to run inside run_granted.
  void start_granted(std::function<void()> fn);
  void run_granted(const std::function<void()>& fn);
  mutable std::mutex mu_;
  size_t available_;
  std::deque<Continuation> waiters_;
  std::function<void(std::function<void()>)> dispatch_;
};

// Reader-writer lock served strictly in arrival order; a waiting writer holds back later
// readers. Held only for short in-memory work.
class FairSharedMutex {
 public:
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();
  // Readers and writers queued now (for tests: a waiter is known to wait).
  size_t waiting();

 private:
  // Each waiter sleeps on its own condition: a release wakes only those it lets in, so a
  // queue of many waiters costs no herd of wake-ups per release.
  struct Waiter {
    bool writer = false;
    bool granted = false;
    std::condition_variable cv;
  };
  void acquire(bool writer);
  void grant_locked();
  std::mutex mu_;
  std::deque<Waiter*> queue_;
  size_t readers_ = 0;
  bool writer_ = false;
};

template <class T>
class RwLocked {
 public:
  template <class... A>
  explicit RwLocked(A&&... a) : value_(std::forward<A>(a)...) {}

  class ReadGuard {
   public:
    explicit ReadGuard(const RwLocked& l) : l_(&l) { l_->mu_.lock_shared(); }
    ReadGuard(ReadGuard&& o) noexcept : l_(std::exchange(o.l_, nullptr)) {}
    ~ReadGuard() {
      if (l_) l_->mu_.unlock_shared();
    }
    const T& operator*() const { return l_->value_; }
    const T* operator->() const { return &l_->value_; }

   private:
    const RwLocked* l_;
  };
  class WriteGuard {
   public:
    explicit WriteGuard(RwLocked& l) : l_(&l) { l_->mu_.lock(); }
    WriteGuard(WriteGuard&& o) noexcept : l_(std::exchange(o.l_, nullptr)) {}
    ~WriteGuard() {
      if (l_) l_->mu_.unlock();
    }
    T& operator*() const { return l_->value_; }
    T* operator->() const { return &l_->value_; }

   private:
    RwLocked* l_;
  };

  ReadGuard read() const { return ReadGuard(*this); }
  WriteGuard write() { return WriteGuard(*this); }
  size_t waiting() const { return mu_.waiting(); }

 private:
  mutable FairSharedMutex mu_;
  T value_;
};

}  // namespace brisel
