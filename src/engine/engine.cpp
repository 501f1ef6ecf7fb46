#include "engine/engine.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/utf8.h"
#include "engine/transfer_run.h"
#include "support/env.h"

namespace brisel::engine {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

milliseconds EngineTiming::idle_timeout() {
  return env::scaled(milliseconds(60'000), env::Timing::Idle);
}
milliseconds EngineTiming::stall_window() {
  return env::scaled(milliseconds(30'000), env::Timing::Stall);
}
uint64_t EngineTiming::max_corrected_size(uint64_t expected) {
  const uint64_t slack = std::max<uint64_t>(expected, uint64_t{64} << 20);
  return expected > std::numeric_limits<uint64_t>::max() - slack
             ? std::numeric_limits<uint64_t>::max()
             : expected + slack;
}

milliseconds EngineTiming::backoff(uint32_t retry) {
  uint64_t secs = std::min<uint64_t>(uint64_t{1} << std::min<uint32_t>(retry, 4), 15);
  return env::scaled(milliseconds(secs * 1000), env::Timing::Backoff);
}

namespace {

// Paths on Linux are bytes; what is not UTF-8 is replaced so the side file stays valid text.
std::string lossy_text(const fs::path& p) {
  return utf8_lossy(p.string());
}

// Set while the next run on a thread takes the completion left for it, its own request out.
thread_local bool t_beside_next_transfer = false;

// Completions running on threads of their own: their flushes are disk round trips that the
// next file's transfer need not wait for. Beyond the bound the transfer's thread runs the
// completion itself, and so keeps the held files and buffers bounded.
constexpr int kCompletionsAside = 16;
std::atomic<int> g_completions_aside{0};

bool take_completion_aside() {
  int n = g_completions_aside.load(std::memory_order_relaxed);
  while (n < kCompletionsAside)
    if (g_completions_aside.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return true;
  return false;
}

using ThreadStart = std::function<void(std::function<void()>)>;

// Runs `complete` on a thread that `start` starts, counted aside until it ends. Should the
// start throw, the count is given back and the completion runs here: a quit waits for it, and
// it must not be lost. Once only, should the start have queued it before it threw.
void run_aside(const ThreadStart& start, const std::function<void()>& complete) {
  auto taken = std::make_shared<std::atomic<bool>>(false);
  auto once = [taken, complete] {
    if (taken->exchange(true)) return;
    struct Release {
      ~Release() { g_completions_aside.fetch_sub(1, std::memory_order_relaxed); }
    } release;
    complete();
  };
  try {
    start(once);
  } catch (...) {
    once();
  }
}

// A finished file's completion, handed on to the run that its slot passed to on this thread
// (Permit::release_here): that run takes it once its request is out; should it not, the
// completion runs once that run has returned (FairSemaphore::run_after_next). Taken once,
// whichever comes first.
class HandedCompletion {
 public:
  explicit HandedCompletion(std::function<void()> completion)
      : completion_(std::move(completion)) {}
  std::function<void()> take() {
    std::lock_guard held(mu_);
    return std::exchange(completion_, nullptr);
  }

 private:
  std::mutex mu_;
  std::function<void()> completion_;
};

// The completion the run before the one on this thread handed on to it.
thread_local std::shared_ptr<HandedCompletion> t_handed;

// Runs here the completion handed on to this run, if one is and it was not taken yet.
void run_handed_completion() {
  if (auto handed = std::exchange(t_handed, nullptr))
    if (auto completion = handed->take()) completion();
}

void hand_on_completion(std::function<void()> completion) {
  run_handed_completion();  // one handed on earlier and not taken runs now
  auto handed = std::make_shared<HandedCompletion>(std::move(completion));
  t_handed = handed;
  FairSemaphore::run_after_next([handed] {
    if (t_handed == handed) t_handed.reset();
    if (auto completion = handed->take()) completion();
  });
}

}  // namespace

void take_handed_completion() {
  struct Beside {
    Beside() { t_beside_next_transfer = true; }
    ~Beside() { t_beside_next_transfer = false; }
  } beside;
  run_handed_completion();
}

PartMeta side_record(const RunInputs& in, uint64_t total_size, uint64_t downloaded) {
  PartMeta meta;
  meta.schema_version = 1;
  meta.downloaded_bytes = downloaded;
  meta.total_size = total_size;
  meta.final_path = lossy_text(in.final_path);
  meta.part_path = lossy_text(in.part_path);
  meta.sha256_expected = in.sha256_expected;
  meta.repo_id = in.repo_id;
  meta.filename = in.filename;
  return meta;
}

AppError target_held(const std::string& path) {
  return AppError::download_failed(fmt::format("Another download is saving to {}", path));
}

void run_download(RunInputs in) {
  EngineRuntime rt = in.runtime;
  ThreadStart start_aside = std::move(in.start_completion_thread);
  if (!start_aside && rt.executor)
    start_aside = [executor = rt.executor](std::function<void()> fn) {
      executor->spawn_blocking(std::move(fn));
    };
  {
    auto run = std::make_shared<TransferRun>(std::move(in));
    const bool completes = run->run();
    run_handed_completion();  // the last run's, when this one sent no request
    // The slot's next run takes the completion once its request is out, and hands it to a
    // thread of its own; should it not get there, the completion runs right after it.
    if (completes && run->can_hand_on()) {
      hand_on_completion([run, start_aside = std::move(start_aside)] {
        auto complete = [run] {
          // The run ends (its task's waiters released) even when the completion throws.
          struct End {
            TransferRun& r;
            ~End() { r.end(); }
          } end{*run};
          run->complete();
        };
        if (t_beside_next_transfer && start_aside && take_completion_aside())
          run_aside(start_aside, complete);
        else
          complete();
      });
    } else {
      if (completes) run->complete();
      run->end();
    }
  }
  // The last transfer of a burst has ended: the memory that its transfers and the tasks'
  // registration used (scattered between the records that stay) goes back to the system.
  if (rt.download_slots->available() == EngineRuntime::kDownloadSlots &&
      rt.download_slots->waiting() == 0) {
    // One trim at a time: where nothing else has used the C library's allocator yet (under
    // AddressSanitizer, which has its own), the first trim sets it up, and a second one that
    // came meanwhile would read it half made.
    static std::mutex trimming;
    std::lock_guard lock(trimming);
    ::malloc_trim(0);
  }
}

}  // namespace brisel::engine
