// Process-wide log: one file, one line per entry, filtered by BRISEL_LOG.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace brisel::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Field {
  std::string_view name;
  std::string value;
};

// Creates <base>/kelvorn-brisel/logs/brisel.log (emptied, unless another process writes it:
// then its lines stay and this one's follow them) and installs the filter read from
// `filter` (the BRISEL_LOG syntax). Returns false when the folder or file cannot be made; the
// process then runs without a log.
bool init(const std::filesystem::path& config_base, const char* filter);

// Test hook: route entries to `file` with the given filter, replacing any earlier set-up.
bool init_file(const std::filesystem::path& file, const char* filter);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

// Formats one entry exactly as written to the file (without the trailing line feed's absence):
// "<time> <LEVEL> <target>: <message> name=value...\n".
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields);

}  // namespace brisel::log

// Convenience: skip formatting entirely when the entry is filtered out.
#define BRISEL_LOG(level, target, message, ...)                    \
  do {                                                             \
    if (::brisel::log::enabled(level, target))                     \
      ::brisel::log::write(level, target, message, {__VA_ARGS__}); \
  } while (0)
#define LOG_ERROR(target, message, ...) \
  BRISEL_LOG(::brisel::log::Level::Error, target, message __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WARN(target, message, ...) \
  BRISEL_LOG(::brisel::log::Level::Warn, target, message __VA_OPT__(, ) __VA_ARGS__)
#define LOG_INFO(target, message, ...) \
  BRISEL_LOG(::brisel::log::Level::Info, target, message __VA_OPT__(, ) __VA_ARGS__)
#define LOG_DEBUG(target, message, ...) \
  BRISEL_LOG(::brisel::log::Level::Debug, target, message __VA_OPT__(, ) __VA_ARGS__)
