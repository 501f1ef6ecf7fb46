#include "models/download_event.h"

#include <gtest/gtest.h>

namespace brisel {
namespace {

TEST(DownloadEvent, CompactJsonInFixedOrder) {
  using E = DownloadEvent;
  // Each case compares the whole expected string, so any change in key order fails a case just as
  // a wrong value does.
  struct Case {
    E e;
    const char* json;
  } cases[] = {
      {E::progress("t1", 500, 900, 100, 4, 3, 1),
       R"({"type":"progress","task_id":"t1","downloaded":500,"total":900,"speed":100,"eta_secs":4,"event_seq":3,"session_epoch":1})"},
      {E::progress("t1", 500, 900, 0, std::nullopt, 4, 4),
       R"({"type":"progress","task_id":"t1","downloaded":500,"total":900,"speed":0,"eta_secs":null,"event_seq":4,"session_epoch":4})"},
      {E::paused("t1", 500, 0, 1),
       R"({"type":"paused","task_id":"t1","downloaded":500,"event_seq":0,"session_epoch":1})"},
      {E::verifying("t1", 7, 2),
       R"({"type":"verifying","task_id":"t1","event_seq":7,"session_epoch":2})"},
      {E::completed("t1", 8, 3),
       R"({"type":"completed","task_id":"t1","event_seq":8,"session_epoch":3})"},
      {E::cancelled("t1", 1, 2),
       R"({"type":"cancelled","task_id":"t1","event_seq":1,"session_epoch":2})"},
      {E::failed("t1", "a \"q\" \\ \n\x01", 2, 5),
       R"({"type":"failed","task_id":"t1","error":"a \"q\" \\ \n\u0001","event_seq":2,"session_epoch":5})"},
      // A byte that is not UTF-8 (a path in a failure text) becomes U+FFFD.
      {E::failed("t1", "bad \xff", 0, 0),
       "{\"type\":\"failed\",\"task_id\":\"t1\",\"error\":\"bad \xEF\xBF\xBD\",\"event_seq\":0,"
       "\"session_epoch\":0}"},
  };
  // `download_event_text` must match byte for byte, including the U+FFFD replacement bytes in the
  // last case.
  for (auto& c : cases) EXPECT_EQ(download_event_text(c.e), c.json);
}

// When `fail` is set, the sink records nothing and returns that text as the sink's error.
struct RecordingSink : EventSink {
  std::vector<std::pair<std::string, std::string>> got;
  std::optional<std::string> fail;
  std::optional<std::string> emit(const std::string& event, const Json& payload) override {
    if (fail) return fail;
    got.emplace_back(event, payload.dump());
    return std::nullopt;
  }
};

TEST(DownloadEvent, EmitGoesToTheSinkAndQuietDropsFailures) {
  RecordingSink sink;
  // Only the event sink is set; the handle's other two members are null.
  AppHandle app{&sink, nullptr, nullptr};
  // Success yields an empty optional and exactly one recorded call, whose event name is
  // "download-event".
  EXPECT_FALSE(emit_download_event(app, DownloadEvent::completed("t", 1, 1)).has_value());
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].first, "download-event");
  sink.fail = "no window";
  // The sink's error text comes back from `emit_download_event` unchanged.
  EXPECT_EQ(emit_download_event(app, DownloadEvent::completed("t", 1, 1)), "no window");
  // The quiet form returns nothing, so these two calls only check that it completes for a failing
  // sink and for a default-constructed handle.
  emit_download_event_quiet(app, DownloadEvent::completed("t", 1, 1));
  emit_download_event_quiet(AppHandle{}, DownloadEvent::completed("t", 1, 1));
}

}  // namespace
}  // namespace brisel
