/*
 * Tests the logger's line layout and how a filter text decides which records reach the log file.
 * format_line is checked on its own against a pattern; init then sets the folder and filter, and
 * each case writes one record per level and target and looks for it in the file under that folder.
 * Each init starts the file afresh, and a folder that cannot be made makes init fail without
 * breaking later logging calls.
 */
#include "support/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace brisel {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Log, LineFormat) {
  auto line = log::format_line(log::Level::Info, "kelvorn_brisel_lib::models::download_task",
                               "DownloadSession state transition",
                               {{"task_id", "t1"}, {"cause", "UserPause"}});
  // A UTC timestamp with microseconds and a Z, two spaces, the level name, the target and a colon,
  // the message, then the fields as key=value in the order given, ending in a newline.
  std::regex re(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO kelvorn_brisel_lib::models::download_task: )"
      R"(DownloadSession state transition task_id=t1 cause=UserPause\n)");
  EXPECT_TRUE(std::regex_match(line, re)) << line;
}

TEST(Log, FilterDirectives) {
  auto dir = std::filesystem::temp_directory_path() / ("log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* filter;
    bool error, warn, info_engine, info_other, debug_engine;
  } cases[] = {
      {nullptr, true, false, false, false, false},
      {"", true, false, false, false, false},
      {"bogus=loud,???", true, false, false, false, false},
      {"info", true, true, true, true, false},
      {"warn,kelvorn_brisel_lib::downloader=debug", true, true, true, false, true},
      {"off", false, false, false, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.filter ? c.filter : "(unset)");
    ASSERT_TRUE(log::init(dir, c.filter));
    LOG_ERROR("kelvorn_brisel_lib", "e");
    LOG_WARN("kelvorn_brisel_lib", "w");
    LOG_INFO("kelvorn_brisel_lib::downloader::engine", "ie");
    LOG_INFO("kelvorn_brisel_lib::commands", "io");
    LOG_DEBUG("kelvorn_brisel_lib::downloader::engine", "de");
    auto text = read_all(dir / "kelvorn-brisel" / "logs" / "brisel.log");
    EXPECT_EQ(text.find(": e\n") != std::string::npos, c.error);
    EXPECT_EQ(text.find(": w\n") != std::string::npos, c.warn);
    EXPECT_EQ(text.find(": ie\n") != std::string::npos, c.info_engine);
    EXPECT_EQ(text.find(": io\n") != std::string::npos, c.info_other);
    EXPECT_EQ(text.find(": de\n") != std::string::npos, c.debug_engine);
    // No ANSI escape byte ever reaches the file.
    EXPECT_EQ(text.find("\x1b"), std::string::npos);
  }
  // Every run starts with an empty file.
  ASSERT_TRUE(log::init(dir, "info"));
  EXPECT_EQ(read_all(dir / "kelvorn-brisel" / "logs" / "brisel.log"), "");
  // A folder that cannot be made: no log, no failure.
  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(log::init(dir / "file", "info"));
  // Logging after a failed init must return quietly and write nothing.
  LOG_ERROR("kelvorn_brisel_lib", "dropped");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brisel
