#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"
#include "json/json.h"
#include "net/http_client.h"
#include "shell/bridge.h"
#include "shell/permissions.h"

namespace brisel::shell {
namespace {

// Events posted from another thread while the main loop is busy reach the page in messages of
// at most 256, in the order they were posted, and an answer settled after an event never comes
// before it, also when more events wait than one turn of the loop sends.
TEST(BridgeEvents, EventsThatCameTogetherGoInBoundedMessagesInOrder) {
  int argc = 1;
  char name[] = "bridge_events_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  Dispatcher dispatcher(queue::DownloadRuntime::create(net::HttpClient()), AppHandle{});
  Bridge bridge(dispatcher, default_grant(), "main", nullptr);
  BridgeLink::instance().set(&bridge);

  std::vector<std::string> seen;  // "e<n>" per event, "s<id>" per answer
  std::vector<size_t> sizes;
  QObject::connect(&bridge, &Bridge::events, [&](const QString& batch) {
    const Json list = Json::parse(batch.toStdString());
    ASSERT_TRUE(list.is_array());
    sizes.push_back(list.size());
    for (const auto& e : list) {
      EXPECT_EQ(e.at("event"), "download-event");
      seen.push_back("e" + std::to_string(e.at("payload").at("n").get<int>()));
    }
  });
  QObject::connect(&bridge, &Bridge::settled,
                   [&](int id, bool, const QString&) { seen.push_back("s" + std::to_string(id)); });

  constexpr int kEvents = 600;
  std::thread poster([] {
    for (int n = 0; n < kEvents; ++n) {
      BridgeLink::instance().emit_event(std::string("download-event"),
                                        "{\"n\":" + std::to_string(n) + "}");
      if (n == 10) BridgeLink::instance().settle(7, true, QStringLiteral("null"));
      if (n == 300) BridgeLink::instance().settle(8, false, QStringLiteral("\"late\""));
    }
  });
  poster.join();
  QElapsedTimer clock;
  clock.start();
  while (seen.size() < kEvents + 2 && clock.elapsed() < 10000) app.processEvents();
  BridgeLink::instance().set(nullptr);

  std::vector<std::string> expected;
  for (int n = 0; n < kEvents; ++n) {
    expected.push_back("e" + std::to_string(n));
    if (n == 10) expected.push_back("s7");
    if (n == 300) expected.push_back("s8");
  }
  EXPECT_EQ(seen, expected);
  // 256 events a turn; an answer closes the message before it.
  EXPECT_EQ(sizes, (std::vector<size_t>{11, 245, 45, 211, 88}));
}

}  // namespace
}  // namespace brisel::shell
