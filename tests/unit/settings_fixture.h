// Test isolation for the settings, proxy and token tests: a temporary HOME with its own
// configuration and data folders, the key-file path forced, and a capturable log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "support/log.h"

namespace brisel::testing {

// Reads in binary so the bytes compare exactly with an expected text. A file that cannot be opened
// yields an empty string.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  // Creates the missing parent folders first, so a test can place a file anywhere below the
  // temporary folder.
  std::filesystem::create_directories(p.parent_path());
  // Truncating means that no bytes of an earlier, longer file survive the write.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Owns a fresh, uniquely named folder for the life of one fixture. The destructor removes it with
// all its contents.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brisel-test-XXXXXX").string();
    // mkdtemp replaces the trailing X characters in place, which is why it gets the string's
    // writable buffer.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points HOME and the XDG folders into a fresh temporary folder for one test.
class IsolatedEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saves each variable before it is overwritten, so TearDown can restore the caller's
    // environment exactly.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "BRISEL_SECRET_STORE"}) {
      const char* v = getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    // HOME points at a subfolder that is not created here.
    setenv("HOME", (tmp_.path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
    setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    setenv("BRISEL_SECRET_STORE", "file", 1);
  }
  void TearDown() override {
    // Points the log away from the temporary folder before tmp_ is removed by its destructor,
    // which runs after TearDown.
    log::init_file("/dev/null", "off");
    for (auto& [name, value] : saved_) {
      // A variable that was absent before the test is removed again rather than set to an empty
      // value.
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

  std::filesystem::path config_home() const { return tmp_.path() / "config"; }
  std::filesystem::path data_home() const { return tmp_.path() / "data"; }
  std::filesystem::path settings_file_path() const {
    return config_home() / "com.kelvorn.brisel" / "brisel_config.json";
  }
  std::filesystem::path log_path() const { return tmp_.path() / "test.log"; }
  // Sends the log to a file inside the temporary folder, at the given filter, so a test can search
  // what was written.
  void capture_log(const char* filter = "trace") { log::init_file(log_path(), filter); }
  std::string captured_log() const { return read_file(log_path()); }

  // Protected so that derived tests can build further paths inside the same folder.
  TempDir tmp_;

 private:
  // nullopt marks a variable that was unset before SetUp.
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace brisel::testing
