/*
 * Tests the download task model. It covers the state-transition table and its effects on status,
 * session epoch and update time, the debug and JSON forms of states, and a task's JSON form with
 * sorted keys, RFC 3339 times, a NaN speed and a non-UTF-8 path.
 */
#include "models/download_task.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brisel {
namespace {

using S = DownloadState;

// The zero `updated_at` lets a successful transition show up as a changed time.
DownloadSession session_in(S state) {
  DownloadSession s;
  s.task.id = "t1";
  s.task.status = std::move(state);
  s.task.updated_at = UtcTime{};
  return s;
}

// Same-state moves pass for Paused, Failed, Completed and Cancelled, but Failed("a") to
// Failed("b") is refused, so the failure text counts in the comparison.
TEST(TransitionTo, TableOfPairs) {
  struct Case {
    S from, to;
    const char* error;  // nullptr: allowed
  } cases[] = {
      {S::pending(), S::downloading(), nullptr},
      {S::pending(), S::cancelled(), nullptr},
      {S::pending(), S::paused(), "Invalid state transition from Pending to Paused"},
      {S::downloading(), S::paused(), nullptr},
      {S::downloading(), S::verifying(), nullptr},
      {S::downloading(), S::failed("x"), nullptr},
      {S::downloading(), S::cancelled(), nullptr},
      {S::downloading(), S::pending(), "Invalid state transition from Downloading to Pending"},
      {S::paused(), S::pending(), nullptr},
      {S::paused(), S::cancelled(), nullptr},
      {S::paused(), S::paused(), nullptr},
      {S::paused(), S::downloading(), "Invalid state transition from Paused to Downloading"},
      {S::verifying(), S::completed(), nullptr},
      {S::verifying(), S::failed("bad"), nullptr},
      {S::failed("a"), S::pending(), nullptr},
      {S::failed("a"), S::failed("a"), nullptr},
      {S::failed("a"), S::failed("b"),
       "Invalid state transition from Failed(\"a\") to Failed(\"b\")"},
      {S::completed(), S::completed(), nullptr},
      {S::completed(), S::pending(), "Completed state cannot transition to any other state"},
      {S::cancelled(), S::cancelled(), nullptr},
      {S::cancelled(), S::pending(), "Cancelled state cannot transition to any other state"},
  };
  // Every case uses the same cause, so the table exercises only the state pairs.
  for (auto& c : cases) {
    auto s = session_in(c.from);
    s.session_epoch = 5;
    auto r = transition_to(s, c.to, TransitionCause::UserPause);
    SCOPED_TRACE(download_state_debug(c.from) + " -> " + download_state_debug(c.to));
    // A refused transition must leave status, epoch and `updated_at` exactly as they were.
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), AppError::download_failed(c.error));
      EXPECT_EQ(s.task.status, c.from);
      EXPECT_EQ(s.session_epoch, 5u);
      EXPECT_EQ(s.task.updated_at, UtcTime{});
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(s.task.status, c.to);
      // A successful transition bumps the epoch by one, from 5 to 6, and stamps a new
      // `updated_at`.
      EXPECT_EQ(s.session_epoch, 6u);
      EXPECT_NE(s.task.updated_at, UtcTime{});
    }
  }
}

TEST(DownloadState, TextAndJsonForms) {
  EXPECT_EQ(download_state_debug(S::failed("a\"b\\c\n\t\r\x01")),
            "Failed(\"a\\\"b\\\\c\\n\\t\\r\\u{1}\")");
  // A Failed state becomes an object keyed by the variant name, while a state without data is a
  // bare string.
  EXPECT_EQ(download_state_json(S::failed("Checksum mismatch")).dump(),
            R"({"Failed":"Checksum mismatch"})");
  EXPECT_EQ(download_state_json(S::paused()).dump(), R"("Paused")");
}

TEST(TaskToJson, KeysSortedAndDefaults) {
  DownloadTask t;
  t.id = "id";
  t.repo_id = "o/r";
  t.filename = "a/b.gguf";
  t.save_path = "/tmp/x/b.gguf";
  t.total_size = 900;
  using namespace std::chrono;
  t.created_at = UtcTime(sys_days(2024y / 1 / 2) + 3h + 4min + 5s);
  t.updated_at = t.created_at + 120ms;
  auto j = task_to_json(t);
  ASSERT_TRUE(j.has_value());
  // Keys come out in alphabetical order, unset optionals are `null`, and speed stays a float
  // (`0.0`); a time with whole seconds has no fraction, while one 120 ms later prints ".120Z".
  EXPECT_EQ(j->dump(),
            R"({"chunks":null,"created_at":"2024-01-02T03:04:05Z","downloaded_size":0,)"
            R"("eta_secs":0,"filename":"a/b.gguf","id":"id","manifest_path":null,"max_retries":0,)"
            R"("owner_id":null,"priority":0,"repo_id":"o/r","retry_count":0,)"
            R"("save_path":"/tmp/x/b.gguf","sha256_expected":null,"speed":0.0,"status":"Pending",)"
            R"("total_size":900,)"
            R"("updated_at":"2024-01-02T03:04:05.120Z"})");
}

TEST(TaskToJson, FractionsSpeedAndBadPaths) {
  using namespace std::chrono;
  auto base = UtcTime(sys_days(2024y / 1 / 2));
  // Fraction digits come in groups of three, as few as the value needs: 120 ms gives 3 digits,
  // 1500 µs gives 6 (".001500") and 7 ns gives 9.
  EXPECT_EQ(format_rfc3339(base + 1500us), "2024-01-02T00:00:00.001500Z");
  EXPECT_EQ(format_rfc3339(base + 7ns), "2024-01-02T00:00:00.000000007Z");
  DownloadTask t;
  t.speed = NAN;
  // A NaN speed is written as JSON `null` rather than failing the conversion.
  EXPECT_EQ((*task_to_json(t))["speed"].dump(), "null");
  t.speed = 1.5;
  EXPECT_EQ((*task_to_json(t))["speed"].dump(), "1.5");
  t.save_path = std::string("/tmp/\xff.bin");
  auto bad = task_to_json(t);
  // Unlike event text, a non-UTF-8 save path makes the whole conversion fail with this message
  // instead of replacing the bytes.
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace brisel
