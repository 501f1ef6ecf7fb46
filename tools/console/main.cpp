// brisel-console: the native side without a window, one JSON request per input line.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "engine/transfer_registry.h"
#include "json/json.h"
#include "json/json_read.h"
#include "json/json_write.h"
#include "lib/command_table.h"
#include "lib/startup.h"
#include "output.h"
#include "queue/queue_journal.h"
#include "queue/runtime.h"
#include "request_id.h"

namespace brisel::console {
namespace {

std::string dump(const Json& v) {
  return json_text(v);
}

class Host : public EventSink, public Opener, public AppControl {
 public:
  explicit Host(LineWriter& out) : out_(out) {}
  void set_runtime(const queue::DownloadRuntime& rt) { runtime_ = rt; }
  std::optional<std::string> emit(const std::string& event, const Json& payload) override {
    out_.post("{\"event\":" + dump(Json(event)) + ",\"payload\":" + dump(payload) + "}");
    return std::nullopt;
  }
  std::optional<std::string> emit_text(const std::string& event, std::string payload) override {
    std::string line;
    line.reserve(payload.size() + event.size() + 24);
    line += "{\"event\":";
    append_json_string(line, event);
    line += ",\"payload\":";
    line += payload;
    line += '}';
    out_.post_event(std::move(line));
    return std::nullopt;
  }
  std::optional<std::string> open(const std::string& target) override {
    out_.post("{\"open\":" + dump(Json(target)) + "}");
    return std::nullopt;
  }
  // Like the desktop's quit request: the process ends once the current answer is out, and
  // running transfers have saved their progress first.
  void exit(int code) override {
    save_progress();
    exit_code_ = code;
    std::thread([this] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      leave_if_requested();
    }).detach();
  }
  void leave_if_requested() {
    if (int code = exit_code_.load(); code >= 0) {
      out_.drain();
      std::_Exit(code);
    }
  }
  std::optional<std::string> start_window_drag() override { return "No window"; }
  void save_progress() {
    // Every registered download stays recoverable: side files still waiting are written.
    queue::write_waiting_side_files(runtime_);
    if (runtime_.transfers) engine::save_progress_for_quit(runtime_);
  }

 private:
  LineWriter& out_;
  queue::DownloadRuntime runtime_;
  std::atomic<int> exit_code_{-1};
};

// Counts requests whose answer is still due, so that end of input waits for them.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++n_;
  }
  void done() {
    std::lock_guard lock(mu_);
    if (--n_ == 0) cv_.notify_all();
  }
  void wait_zero() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return n_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t n_ = 0;
};

// A request names a command and its arguments; a batch of ten thousand files is about 2 MB.
constexpr size_t kMaxRequestLine = 8u << 20;

// The input's lines, read from its descriptor in large pieces (the standard stream, a byte at
// a time, took about 10 ms for the 1 MB line of a 10,000-file batch).
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buf_(size_t{1} << 16) {}

  // Reads one line without its line feed; false at the end of input. A line longer than the
  // bound is read to its end but not kept whole (`too_long`), so it cannot fill memory.
  bool next(std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    bool any = false;
    for (;;) {
      if (pos_ == end_) {
        ssize_t n = ::read(fd_, buf_.data(), buf_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return any;
        pos_ = 0;
        end_ = static_cast<size_t>(n);
      }
      any = true;
      const char* start = buf_.data() + pos_;
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
      const size_t take = nl ? static_cast<size_t>(nl - start) : end_ - pos_;
      const size_t room = kMaxRequestLine - line.size();
      line.append(start, std::min(take, room));
      if (take > room) too_long = true;
      pos_ += take;
      if (nl) {
        ++pos_;
        return true;
      }
    }
  }

 private:
  int fd_;
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;
};

// The answer's line; an answer given as text is not copied: the line holds it behind its head.
void post_answer(LineWriter& out, const std::string& id, CommandResult& r) {
  if (r.ok) {
    std::string head = "{\"id\":";
    head += id;
    head += ",\"ok\":";
    if (r.text) {
      out.post(std::move(head), std::move(r.text), "}");
      return;
    }
    append_json(head, r.value);
    head += '}';
    out.post(std::move(head));
    return;
  }
  out.post("{\"id\":" + id + ",\"err\":" + dump(Json(r.error)) + "}");
}

// SIGTERM and SIGINT end the console as exit_app does: transfers save their progress first.
// The two signals are blocked in every thread and taken by a thread of their own, so the work
// runs outside a signal handler, and no thread has to leave a blocking read for them (a
// sanitizer's runtime holds a handler back until the thread it hit calls into it again).
sigset_t quit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Before any thread starts: threads take their signal mask from the one that starts them.
void block_quit_signals() {
  const sigset_t set = quit_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

template <class Fn>
void quit_on_signals(Fn on_quit) {
  std::thread([on_quit] {
    const sigset_t set = quit_signals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    on_quit();
  }).detach();
}

int run() {
  startup::init_memory();
  block_quit_signals();
  startup::init_logging();
  auto client = startup::build_startup_client();
  if (!client) return 1;
  auto runtime = queue::DownloadRuntime::create(std::move(*client));

  static LineWriter out;  // lives until _Exit: detached transfers may still push events
  static Host host(out);
  host.set_runtime(runtime);
  AppHandle app{&host, &host, &host};
  quit_on_signals([] {
    host.save_progress();
    out.drain();  // the lines the writer still holds (stdout is written without stdio)
    std::_Exit(0);
  });
  auto dispatcher = make_dispatcher(runtime, app);
  startup::run_setup_hook(runtime, app, [] { out.post("{\"ready\":true}"); });

  Pending pending;
  std::string line;
  bool too_long = false;
  LineReader input(STDIN_FILENO);
  while (input.next(line, too_long)) {
    if (too_long) {
      out.post(
          fmt::format("{{\"id\":null,\"err\":\"request longer than {} bytes\"}}", kMaxRequestLine));
      continue;
    }
    // The reader builds the request without a bound of depth; the answer's writer recurses.
    if (auto deep = json_nesting_error(line)) {
      out.post("{\"id\":null,\"err\":" + dump(Json(*deep)) + "}");
      continue;
    }
    // Read once into the arguments' own form: a large request (a batch of thousands of files)
    // is neither read twice nor copied.
    RequestLine read;
    try {
      read = read_request_line(line);
    } catch (const SortedJson::exception& e) {
      out.post("{\"id\":null,\"err\":" + dump(Json(std::string(e.what()))) + "}");
      continue;
    }
    SortedJson& req = read.value;
    if (!req.is_object()) {
      out.post("{\"id\":null,\"err\":\"request must be a JSON object\"}");
      continue;
    }
    // The id is echoed exactly as sent: one with keys of its own is read again in their order,
    // a number is written as its text.
    std::string id = "null";
    if (read.number_id_text)
      id = *read.number_id_text;
    else if (auto it = req.find("id"); it != req.end())
      id = dump(it->is_structured() ? Json::parse(line).at("id") : Json(*it));
    auto cmd = req.find("cmd");
    if (cmd == req.end() || !cmd->is_string()) {
      auto r = CommandResult::failure("request has no \"cmd\" text");
      post_answer(out, id, r);
      continue;
    }
    SortedJson args = SortedJson::object();
    if (auto a = req.find("args"); a != req.end() && !a->is_null()) args = std::move(*a);
    std::string name = cmd->get<std::string>();
    pending.add();
    bool taken = dispatcher->invoke(name, std::move(args), [id, &pending](CommandResult r) mutable {
      post_answer(out, id, r);
      host.leave_if_requested();
      pending.done();
    });
    if (!taken) {
      auto r = CommandResult::failure(Dispatcher::not_found_text(name));
      post_answer(out, id, r);
      pending.done();
    }
  }
  // End of input: answer what was read, then leave without waiting for transfers (which save
  // their progress first).
  pending.wait_zero();
  host.save_progress();
  out.drain();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace
}  // namespace brisel::console

int main() {
  // What nothing below handles (no memory, no thread to start) ends the console with its
  // reason and a failure status instead of an abort.
  try {
    return brisel::console::run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brisel-console: %s\n", e.what());
  } catch (...) {
    std::fputs("brisel-console: unknown failure\n", stderr);
  }
  return 1;
}
