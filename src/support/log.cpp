#include "support/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
#include <vector>

#include "base/utf8.h"
#include "files/atomic_file.h"
#include "files/unique_fd.h"
#include "support/time_format.h"

namespace brisel::log {
namespace {

struct Directive {
  std::string target;  // empty: applies to every target
  int level;           // 0 = off
};

struct State {
  std::mutex mu;  // guards fd replacement and keeps each entry one write
  UniqueFd fd;
  std::vector<Directive> directives;  // longest target first
  std::atomic<int> max_level{0};      // read without the lock on every entry
};

State& state() {
  static State s;
  return s;
}

std::optional<int> parse_level(std::string_view s) {
  std::string lower;
  for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "off") return 0;
  if (lower == "error") return 1;
  if (lower == "warn") return 2;
  if (lower == "info") return 3;
  if (lower == "debug") return 4;
  if (lower == "trace") return 5;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-'))
      return false;
  return true;
}

std::vector<Directive> parse_filter(const char* filter) {
  std::vector<Directive> out;
  if (!filter) return out;
  std::string_view all(filter);
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t comma = all.find(',', pos);
    if (comma == std::string_view::npos) comma = all.size();
    std::string_view d = all.substr(pos, comma - pos);
    while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
    while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
    pos = comma + 1;
    if (d.empty()) continue;
    size_t eq = d.find('=');
    if (eq == std::string_view::npos) {
      if (auto lvl = parse_level(d)) {
        out.push_back({"", *lvl});
      } else if (valid_target(d)) {
        out.push_back({std::string(d), 5});  // a bare target enables everything under it
      }
    } else {
      auto target = d.substr(0, eq);
      auto lvl = parse_level(d.substr(eq + 1));
      if (lvl && valid_target(target)) out.push_back({std::string(target), *lvl});
    }
  }
  // Most specific target first; a later duplicate overrides an earlier one.
  std::vector<Directive> dedup;
  for (auto it = out.rbegin(); it != out.rend(); ++it) {
    bool seen = false;
    for (auto& d : dedup) seen = seen || d.target == it->target;
    if (!seen) dedup.push_back(*it);
  }
  std::stable_sort(dedup.begin(), dedup.end(), [](const Directive& a, const Directive& b) {
    return a.target.size() > b.target.size();
  });
  return dedup;
}

bool target_matches(std::string_view target, std::string_view prefix) {
  if (prefix.empty()) return true;
  if (target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

void install(int fd, const char* filter) {
  auto& s = state();
  // A filter that is not valid UTF-8 counts as unset.
  auto directives =
      filter && is_valid_utf8(filter) ? parse_filter(filter) : std::vector<Directive>{};
  if (directives.empty()) directives.push_back({"", 1});
  int max_level = 0;
  for (auto& d : directives) max_level = std::max(max_level, d.level);
  std::lock_guard lock(s.mu);
  s.fd.reset(fd);
  s.directives = std::move(directives);
  s.max_level.store(fd >= 0 ? max_level : 0);
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return " WARN";
    case Level::Info:
      return " INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "?????";
}

}  // namespace

bool init_file(const std::filesystem::path& file, const char* filter) {
  {
    // This process's own earlier file must not count as another writer's below.
    auto& s = state();
    std::lock_guard lock(s.mu);
    s.fd.reset();
  }
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND, 0644);
  if (fd >= 0) {
    // Each writer holds a shared lock for as long as it runs: the file is emptied only when no
    // other process writes it (a second start, a console beside the program), whose lines
    // would otherwise be lost. Without locks on the file system it is emptied as before.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) (void)::ftruncate(fd, 0);
    (void)::flock(fd, LOCK_SH);
  }
  install(fd, filter);
  return fd >= 0;
}

bool init(const std::filesystem::path& config_base, const char* filter) {
  std::error_code ec;
  auto dir = config_base / "kelvorn-brisel" / "logs";
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    install(-1, nullptr);
    return false;
  }
  return init_file(dir / "brisel.log", filter);
}

bool enabled(Level level, std::string_view target) {
  auto& s = state();
  int lvl = static_cast<int>(level);
  if (lvl > s.max_level.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(s.mu);
  for (auto& d : s.directives)
    if (target_matches(target, d.target)) return lvl <= d.level;
  return false;
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields) {
  std::string line = format_rfc3339_micros(std::chrono::system_clock::now());
  line += ' ';
  line += level_name(level);
  line += ' ';
  line += target;
  line += ": ";
  line += message;
  for (auto& f : fields) {
    line += ' ';
    line += f.name;
    line += '=';
    line += f.value;
  }
  line += '\n';
  return line;
}

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  std::string line = format_line(level, target, message, fields);
  auto& s = state();
  std::lock_guard lock(s.mu);
  if (!s.fd) return;
  (void)write_fully(s.fd.get(), line);
}

}  // namespace brisel::log
