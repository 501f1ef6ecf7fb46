#include <gtest/gtest.h>

#include <thread>

#include "net/http_client.h"
#include "net_test_server.h"

namespace brisel::net {
namespace {

using namespace std::chrono_literals;
using Kind = StreamEvent::Kind;
using testing::Reply;
using testing::SeenRequest;
using testing::TestServer;

HttpClient make_client() {
  auto c = HttpClient::build(default_client_options());
  EXPECT_TRUE(c) << c.error();
  return *c;
}

// Drives a stream to its end, collecting the body; the events seen, in order.
std::vector<Kind> drain(HttpStream& s, std::string& body, bool head_seen = false) {
  std::vector<Kind> kinds;
  bool early_bytes = false;
  BodySink sink = [&](std::string_view piece) {
    early_bytes = early_bytes || !head_seen;
    body.append(piece);
    return true;
  };
  for (int i = 0; i < 100000; ++i) {
    StreamEvent ev = s.next(5s, sink);
    if (kinds.empty() || kinds.back() != ev.kind) kinds.push_back(ev.kind);
    head_seen = head_seen || ev.kind == Kind::Head;
    if (ev.kind == Kind::End || ev.kind == Kind::Failed || ev.kind == Kind::TimedOut) break;
  }
  EXPECT_FALSE(early_bytes) << "body bytes reached the sink before the head was handed out";
  return kinds;
}

TEST(NetStream, HandsOutTheFinalHeadThenTheBodyThenTheEnd) {
  TestServer server([](const SeenRequest& q, Reply& r) {
    if (q.target == "/start") {
      r.respond(302, "", {{"Location", "/file"}});
      return;
    }
    r.send_raw(
        "HTTP/1.1 206 Partial\r\nContent-Length: 9\r\nContent-Range: bytes 1-9/10\r\n\r\nabc");
    r.pause(100ms);
    r.send_raw("def");
    r.pause(100ms);
    r.send_raw("ghi");
  });
  auto client = make_client();
  HttpStream s = client.open(Request::get(server.url("/start")).header("Range", "bytes=1-"));
  client = HttpClient();  // the stream keeps what it needs
  std::string body;
  auto kinds = drain(s, body);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Head, Kind::Data, Kind::End}));
  EXPECT_EQ(body, "abcdefghi");
  EXPECT_EQ(s.head().status, 206);
  EXPECT_EQ(s.head().url, server.url("/file"));
  EXPECT_EQ(s.head().headers.get("content-range"), "bytes 1-9/10");
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=1-");
}

TEST(NetStream, LargeBodyArrivesWholeInBoundedPieces) {
  constexpr size_t kSize = 64u << 20;
  TestServer server([](const SeenRequest&, Reply& r) {
    std::string block(1 << 20, '\0');
    r.send_raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n");
    for (size_t off = 0; off < kSize; off += block.size()) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((off + i) * 7 % 251);
      if (!r.send_raw(block)) return;
    }
  });
  HttpStream s = make_client().open(Request::get(server.url("/big")));
  size_t received = 0, largest = 0;
  bool intact = true;
  BodySink sink = [&](std::string_view piece) {
    for (size_t i = 0; i < piece.size(); ++i)
      intact = intact && piece[i] == static_cast<char>((received + i) * 7 % 251);
    received += piece.size();
    largest = std::max(largest, piece.size());
    return true;
  };
  StreamEvent ev{Kind::Head};
  do ev = s.next(5s, sink);
  while (ev.kind == Kind::Head || ev.kind == Kind::Data);
  EXPECT_EQ(ev.kind, Kind::End) << s.error().text;
  EXPECT_EQ(received, kSize);
  EXPECT_TRUE(intact);
  EXPECT_LE(largest, 512u * 1024);  // straight from the receive buffer, never gathered up
}

TEST(NetStream, WaitsEndByTimeLimitOrAtOnceByWaker) {
  TestServer server([](const SeenRequest&, Reply& r) {
    r.send_raw("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc");
    r.pause(1500ms);
    r.send_raw("def");
  });
  HttpStream s = make_client().open(Request::get(server.url("/")));
  std::string body;
  BodySink sink = [&](std::string_view p) {
    body.append(p);
    return true;
  };
  Waker waker = s.waker();
  waker.wake();  // a wake before the wait is not lost
  EXPECT_EQ(s.next(10s, sink).kind, Kind::Woken);
  EXPECT_EQ(s.next(5s, sink).kind, Kind::Head);
  EXPECT_EQ(s.next(5s, sink).kind, Kind::Data);
  EXPECT_EQ(s.next(200ms, sink).kind, Kind::TimedOut);

  std::thread other([waker] {
    std::this_thread::sleep_for(200ms);
    waker.wake();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.next(30s, sink).kind, Kind::Woken);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  other.join();

  auto kinds = drain(s, body, true);  // the transfer went on through all of it
  EXPECT_EQ(kinds.back(), Kind::End);
  EXPECT_EQ(body, "abcdef");
}

TEST(NetStream, DroppingAbortingOrRefusingTheBodyClosesTheConnection) {
  TestServer server([](const SeenRequest&, Reply& r) {
    r.send_raw("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n");
    std::string block(4096, 'x');
    while (r.send_raw(block) && r.pause(5ms)) {
    }
    r.close();
  });
  auto client = make_client();
  std::string body;
  BodySink keep = [&](std::string_view p) {
    body.append(p);
    return true;
  };
  auto receive_some = [&](HttpStream& s) {
    body.clear();
    while (body.size() < 10000) ASSERT_NE(s.next(5s, keep).kind, Kind::Failed);
  };
  auto ends_failed = [](HttpStream& s, const BodySink& sink) {
    StreamEvent ev{Kind::Head};
    do ev = s.next(5s, sink);
    while (ev.kind == Kind::Head || ev.kind == Kind::Woken || ev.kind == Kind::Data);
    return ev.kind == Kind::Failed;
  };

  HttpStream s = client.open(Request::get(server.url("/dropped")));
  receive_some(s);
  Waker late = s.waker();
  s = client.open(Request::get(server.url("/aborted")));  // the first transfer is dropped
  late.wake();                                            // harmless once its stream is gone
  receive_some(s);
  s.abort();
  EXPECT_TRUE(ends_failed(s, keep));
  EXPECT_NE(s.error().text.find("aborted"), std::string::npos) << s.error().text;

  s = client.open(Request::get(server.url("/refused")));
  BodySink refuse = [](std::string_view) { return false; };
  EXPECT_TRUE(ends_failed(s, refuse));
  EXPECT_NE(s.error().text.find("stopped"), std::string::npos) << s.error().text;

  for (int i = 0; i < 200 && server.open_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.open_connections(), 0);
  EXPECT_EQ(server.connections(), 3);  // an unfinished connection is never reused
}

TEST(NetStream, FailuresBeforeAndAfterTheHead) {
  TestServer server([](const SeenRequest&, Reply& r) {
    r.send_raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    r.close();
  });
  HttpStream cut = make_client().open(Request::get(server.url("/cut")));
  std::string body;
  auto kinds = drain(cut, body);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Head, Kind::Data, Kind::Failed}));
  EXPECT_EQ(cut.error().kind, HttpFailure::Other);
  EXPECT_NE(cut.error().text.find("reading the response body from " + server.url("/cut")),
            std::string::npos)
      << cut.error().text;

  HttpStream bad = make_client().open(Request::get("not a url"));
  body.clear();
  EXPECT_EQ(drain(bad, body), (std::vector<Kind>{Kind::Failed}));
  EXPECT_NE(bad.error().text.find("not a url"), std::string::npos);
}

}  // namespace
}  // namespace brisel::net
