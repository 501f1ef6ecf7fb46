#include "support/async.h"

#include <algorithm>
#include <map>
#include <thread>

namespace brisel {

// A pool with `min` permanent threads that grows to `max` while work waits; extra threads
// leave after a while without work.
class ThreadPool {
 public:
  ThreadPool(size_t min, size_t max) : min_(min), max_(max) {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < min_; ++i) start_thread();
  }
  ~ThreadPool() = default;  // process-lifetime pool: threads are detached

  void post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    // Grow only when queued work outnumbers the threads free to take it.
    if (queue_.size() > idle_ + starting_ && threads_ < max_) {
      start_thread();
    } else {
      cv_.notify_one();
    }
  }
  size_t threads() const {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  void start_thread() {
    ++threads_;
    ++starting_;  // counts as free until it first waits, so a slow start adds no extra thread
    std::thread([this] { loop(); }).detach();
  }
  void loop() {
    std::unique_lock lock(mu_);
    --starting_;
    for (;;) {
      ++idle_;
      bool got = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !queue_.empty(); });
      --idle_;
      if (!got) {
        if (threads_ > min_) {
          --threads_;
          return;
        }
        continue;
      }
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        fn();
      } catch (...) {
        // Work must not take the pool thread (and the process) down with it.
      }
      fn = nullptr;
      lock.lock();
    }
  }
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t min_, max_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  size_t starting_ = 0;
};

struct Executor::Timers {
  std::mutex mu;
  std::condition_variable cv;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due;
};

Executor::Executor()
    : workers_(std::make_unique<ThreadPool>(std::max(1u, std::thread::hardware_concurrency()),
                                            std::max(1u, std::thread::hardware_concurrency()))),
      blocking_(std::make_unique<ThreadPool>(0, 512)),
      timers_(std::make_unique<Timers>()) {
  std::thread([t = timers_.get(), this] {
    std::unique_lock lock(t->mu);
    for (;;) {
      if (t->due.empty()) {
        t->cv.wait(lock);
        continue;
      }
      auto first = t->due.begin();
      if (t->cv.wait_until(lock, first->first) == std::cv_status::no_timeout &&
          std::chrono::steady_clock::now() < t->due.begin()->first)
        continue;
      auto fn = std::move(t->due.begin()->second);
      t->due.erase(t->due.begin());
      lock.unlock();
      spawn(std::move(fn));
      lock.lock();
    }
  }).detach();
}

Executor::~Executor() = default;

Executor& Executor::global() {
  // Never destroyed: detached threads may still use it while the process exits.
  static Executor* e = new Executor();
  return *e;
}

void Executor::spawn(std::function<void()> fn) {
  workers_->post(std::move(fn));
}
void Executor::spawn_blocking(std::function<void()> fn) {
  blocking_->post(std::move(fn));
}
size_t Executor::blocking_threads() const {
  return blocking_->threads();
}

void Executor::run_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard lock(timers_->mu);
  timers_->due.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
  timers_->cv.notify_one();
}

// ---- CancelToken

struct CancelToken::State {
  std::atomic<bool> fired{false};
  std::mutex mu;
  uint64_t next_id = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  if (!state_) return;
  std::vector<std::pair<uint64_t, std::function<void()>>> cbs;
  {
    std::lock_guard lock(state_->mu);
    if (state_->fired.exchange(true)) return;
    cbs.swap(state_->callbacks);
  }
  for (auto& [id, fn] : cbs) fn();
}

bool CancelToken::is_cancelled() const {
  return state_ && state_->fired.load(std::memory_order_acquire);
}

uint64_t CancelToken::subscribe(std::function<void()> fn) const {
  if (!state_) return 0;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->fired) {
      uint64_t id = state_->next_id++;
      state_->callbacks.emplace_back(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void CancelToken::unsubscribe(uint64_t id) const {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  auto& v = state_->callbacks;
  v.erase(std::remove_if(v.begin(), v.end(), [&](auto& p) { return p.first == id; }), v.end());
}

// ---- Completion

struct Completion::State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::vector<std::function<void()>> callbacks;
};

Completion::Completion() : state_(std::make_shared<State>()) {}

void Completion::finish() const {
  std::vector<std::function<void()>> cbs;
  {
    std::lock_guard lock(state_->mu);
    if (state_->done) return;
    state_->done = true;
    cbs.swap(state_->callbacks);
  }
  state_->cv.notify_all();
  for (auto& fn : cbs) fn();
}

bool Completion::is_finished() const {
  std::lock_guard lock(state_->mu);
  return state_->done;
}

void Completion::wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->done; });
}

void Completion::on_finished(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->done) {
      state_->callbacks.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

// ---- Permit / FairSemaphore

Permit& Permit::operator=(Permit&& o) noexcept {
  if (this != &o) {
    release();
    sem_ = std::move(o.sem_);
  }
  return *this;
}

// Both leave the permit empty before the next waiter runs and never touch it afterwards: an
// inline continuation may destroy or move the permit that is releasing.
void Permit::release() {
  if (auto s = std::move(sem_)) s->release_one(false);
}

bool Permit::release_here() {
  auto s = std::move(sem_);
  return s && s->release_one(true);
}

// The continuation of a semaphore that the calling thread runs, the one handed to it to run
// next, and the work to run after that one.
struct FairSemaphore::LocalRunner {
  FairSemaphore* sem;
  LocalRunner* outer;
  std::function<void()> next;
  std::function<void()> after_next;  // left by the continuation running now
  std::function<void()> after_this;  // left by the one before, for once this one has returned
};

thread_local FairSemaphore::LocalRunner* FairSemaphore::t_runner = nullptr;

FairSemaphore::FairSemaphore(size_t permits, std::function<void(std::function<void()>)> dispatch)
    : available_(permits), dispatch_(std::move(dispatch)) {}

std::shared_ptr<FairSemaphore> FairSemaphore::create(
    size_t permits, std::function<void(std::function<void()>)> dispatch) {
  return std::shared_ptr<FairSemaphore>(new FairSemaphore(permits, std::move(dispatch)));
}

void FairSemaphore::acquire(Continuation cont) {
  {
    std::lock_guard lock(mu_);
    if (available_ == 0 || !waiters_.empty()) {
      waiters_.push_back(std::move(cont));
      return;
    }
    --available_;
  }
  auto permit = std::make_shared<Permit>(Permit(shared_from_this()));
  start_granted([cont = std::move(cont), permit]() mutable { cont(std::move(*permit)); });
}

void FairSemaphore::start_granted(std::function<void()> fn) {
  dispatch_([self = shared_from_this(), fn = std::move(fn)] { self->run_granted(fn); });
}

void FairSemaphore::run_granted(const std::function<void()>& fn) {
  struct Scope {
    LocalRunner runner;
    explicit Scope(FairSemaphore* s) : runner{s, t_runner, {}, {}, {}} { t_runner = &runner; }
    ~Scope() {
      t_runner = runner.outer;
      // A continuation that threw leaves the one handed to it, and the work left to run after
      // it, to another thread.
      if (runner.next) runner.sem->start_granted(std::move(runner.next));
      if (runner.after_this) runner.sem->dispatch_(std::move(runner.after_this));
      if (runner.after_next) runner.sem->dispatch_(std::move(runner.after_next));
    }
  } scope(this);
  fn();
  for (LocalRunner& r = scope.runner; r.next || r.after_next;) {
    auto next = std::exchange(r.next, nullptr);
    r.after_this = std::exchange(r.after_next, nullptr);
    if (next) next();
    if (auto work = std::exchange(r.after_this, nullptr)) work();
  }
}

void FairSemaphore::run_after_next(std::function<void()> work) {
  if (!t_runner) return work();
  if (auto earlier = std::exchange(t_runner->after_next, std::move(work))) earlier();
}

std::optional<Permit> FairSemaphore::try_acquire() {
  std::lock_guard lock(mu_);
  if (available_ == 0 || !waiters_.empty()) return std::nullopt;
  --available_;
  return Permit(shared_from_this());
}

bool FairSemaphore::release_one(bool here) {
  Continuation next;
  {
    std::lock_guard lock(mu_);
    if (waiters_.empty()) {
      ++available_;
      return false;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // The slot passes straight to the oldest waiter: it is never free in between.
  auto permit = std::make_shared<Permit>(Permit(shared_from_this()));
  std::function<void()> fn = [next = std::move(next), permit]() mutable {
    next(std::move(*permit));
  };
  if (here && t_runner && t_runner->sem == this && !t_runner->next) {
    t_runner->next = std::move(fn);
    return true;
  }
  start_granted(std::move(fn));
  return false;
}

size_t FairSemaphore::available() const {
  std::lock_guard lock(mu_);
  return available_;
}

size_t FairSemaphore::waiting() const {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

// ---- FairSharedMutex

void FairSharedMutex::acquire(bool writer) {
  std::unique_lock lock(mu_);
  bool free_now = writer ? (!writer_ && readers_ == 0) : !writer_;
  if (queue_.empty() && free_now) {
    if (writer)
      writer_ = true;
    else
      ++readers_;
    return;
  }
  Waiter w;
  w.writer = writer;
  queue_.push_back(&w);
  w.cv.wait(lock, [&] { return w.granted; });
}

// Lets in the waiters at the front that can enter now: one writer, or a run of readers.
void FairSharedMutex::grant_locked() {
  while (!queue_.empty()) {
    Waiter* front = queue_.front();
    if (front->writer) {
      if (writer_ || readers_ != 0) return;
      writer_ = true;
    } else {
      if (writer_) return;
      ++readers_;
    }
    queue_.pop_front();
    front->granted = true;
    front->cv.notify_one();
    if (writer_) return;
  }
}

void FairSharedMutex::lock() {
  acquire(true);
}
void FairSharedMutex::lock_shared() {
  acquire(false);
}

void FairSharedMutex::unlock() {
  std::lock_guard lock(mu_);
  writer_ = false;
  grant_locked();
}

void FairSharedMutex::unlock_shared() {
  std::lock_guard lock(mu_);
  --readers_;
  grant_locked();
}

size_t FairSharedMutex::waiting() {
  std::lock_guard lock(mu_);
  return queue_.size();
}

}  // namespace brisel
