// What the download tests share: a runtime with its own client, the events the code under
// test pushes, and a temporary folder of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "queue/runtime.h"
#include "support/host.h"

namespace brisel::testing {

struct RecordingSink : EventSink {
  std::mutex mu;
  std::vector<std::string> types;
  std::vector<Json> events;
  std::optional<std::string> emit(const std::string&, const Json& payload) override {
    std::lock_guard lock(mu);
    types.push_back(payload["type"].get<std::string>());
    events.push_back(payload);
    return std::nullopt;
  }
};

class DownloadFixture : public ::testing::Test {
 protected:
  // `prefix` names the temporary folder.
  explicit DownloadFixture(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    rt = queue::DownloadRuntime::create(*net::HttpClient::build(net::default_client_options()));
    app.events = &sink;
    dir = std::filesystem::temp_directory_path() / (prefix_ + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  queue::DownloadRuntime rt;
  RecordingSink sink;
  AppHandle app;
  std::filesystem::path dir;

 private:
  std::string prefix_;
};

}  // namespace brisel::testing
