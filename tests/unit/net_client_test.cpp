#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "net/http_client.h"
#include "net_test_server.h"

namespace brisel::net {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::SeenRequest;
using testing::TestServer;

HttpClient make_client(ClientOptions o = default_client_options()) {
  auto c = HttpClient::build(std::move(o));
  EXPECT_TRUE(c) << c.error();
  return *c;
}

// A port nothing listens on: bound, never listening, closed only when the test ends.
struct ClosedPort {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  ClosedPort() {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~ClosedPort() { ::close(fd); }
};

// A listener whose accept queue is full: further connection attempts hang until they time out.
struct FullBacklog {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  std::vector<int> fillers;
  FullBacklog() {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd, 0);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    for (int i = 0; i < 3; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      fillers.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~FullBacklog() {
    for (int c : fillers) ::close(c);
    ::close(fd);
  }
};

TEST(NetClient, GetAnswersStatusHeadersBodyAndSendsTheRequestHeaders) {
  TestServer server([](const SeenRequest&, Reply& r) {
    r.respond(200, "hello",
              {{"Link", "<http://x/2>; rel=\"next\""},
               {"link", "<http://x/9>; rel=\"last\""},
               {"X-Mixed-Case", "  padded value  "}});
  });
  auto client = make_client();
  auto res = client.send(Request::get(server.url("/a/b?c=1"))
                             .header("Authorization", "Bearer ")
                             .header("X-Empty", "")
                             .header("X-Custom", "v"));
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hello");
  EXPECT_EQ(res->url, server.url("/a/b?c=1"));
  EXPECT_EQ(res->headers.get("LINK"), "<http://x/2>; rel=\"next\"");
  EXPECT_EQ(res->headers.get_all("Link").size(), 2u);
  EXPECT_EQ(res->headers.get("x-mixed-case"), "padded value");
  EXPECT_FALSE(res->headers.get("absent"));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/a/b?c=1");
  EXPECT_EQ(seen[0].header("User-Agent"), "kelvorn-brisel/0.1.0");
  EXPECT_TRUE(seen[0].has_header("X-Empty"));
  EXPECT_EQ(seen[0].header("X-Custom"), "v");
  EXPECT_EQ(seen[0].header("Authorization").rfind("Bearer", 0), 0u);
  EXPECT_FALSE(seen[0].has_header("Accept-Encoding"));  // bodies arrive as sent
}

TEST(NetClient, PostSendsBodyAndHeadReadsNoBody) {
  TestServer server([](const SeenRequest& q, Reply& r) {
    if (q.method == "HEAD")
      r.respond(200, "", {{"Content-Length", "1000"}});
    else
      r.respond(201, "got:" + q.body);
  });
  auto client = make_client();
  auto post = client.send(Request::post(server.url("/feedback"), std::string(3000, 'x'))
                              .header("Content-Type", "application/json"));
  ASSERT_TRUE(post) << post.error().text;
  EXPECT_EQ(post->status, 201);
  EXPECT_EQ(post->body, "got:" + std::string(3000, 'x'));
  auto head = client.send(Request::head(server.url("/")));
  ASSERT_TRUE(head) << head.error().text;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->headers.get("content-length"), "1000");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(seen[0].has_header("Expect"));
  EXPECT_EQ(seen[1].method, "HEAD");
}

TEST(NetClient, HeadTimeCoversTheWaitForTheHeadButNotTheBody) {
  TestServer server([](const SeenRequest&, Reply& r) {
    r.pause(300ms);
    r.send_raw("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab");
    r.pause(400ms);
    r.send_raw("cd");
  });
  auto client = make_client();
  auto start = std::chrono::steady_clock::now();
  auto res = client.send(Request::get(server.url("/")));
  auto total = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->body, "abcd");
  EXPECT_GE(res->head_time, 290ms);
  EXPECT_LE(res->head_time, total - 300ms);
}

TEST(NetClient, FollowsRedirectsAndKeepsCredentialsWithTheirOrigin) {
  std::string first_base;
  TestServer other(
      [&](const SeenRequest&, Reply& r) {
        r.respond(302, "", {{"Location", first_base + "/final?x=1"}});
      },
      "127.0.0.2");
  TestServer first([&](const SeenRequest& q, Reply& r) {
    if (q.target == "/dir/start")
      r.respond(301, "moved", {{"Location", "../hop"}});
    else if (q.target == "/hop")
      r.respond(307, "", {{"Location", other.url("/cdn/file")}});
    else
      r.respond(200, "arrived");
  });
  first_base = first.base();
  auto client = make_client();
  auto res = client.send(Request::get(first.url("/dir/start"))
                             .header("Authorization", "Bearer secret")
                             .header("Cookie", "c=1")
                             .header("X-Keep", "k"));
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "arrived");
  EXPECT_EQ(res->url, first.url("/final?x=1"));

  auto a = first.requests();
  auto b = other.requests();
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[1].target, "/hop");
  EXPECT_EQ(a[1].header("Authorization"), "Bearer secret");
  EXPECT_FALSE(b[0].has_header("Authorization"));
  EXPECT_FALSE(b[0].has_header("Cookie"));
  EXPECT_EQ(b[0].header("X-Keep"), "k");
  // Back on the first origin the credentials are sent again, as libcurl does.
  EXPECT_EQ(a[2].header("Authorization"), "Bearer secret");
}

TEST(NetClient, RedirectsChangeThePostLikeLibcurl) {
  TestServer server([](const SeenRequest& q, Reply& r) {
    if (q.target == "/see-other")
      r.respond(303, "", {{"Location", "/landed"}});
    else if (q.target == "/temporary")
      r.respond(307, "", {{"Location", "/landed"}});
    else
      r.respond(200, q.method + ":" + q.body);
  });
  auto client = make_client();
  auto req = [&](const char* path) {
    return Request::post(server.url(path), "payload").header("Content-Type", "text/plain");
  };
  auto see_other = client.send(req("/see-other"));
  ASSERT_TRUE(see_other) << see_other.error().text;
  EXPECT_EQ(see_other->body, "GET:");
  auto temporary = client.send(req("/temporary"));
  ASSERT_TRUE(temporary) << temporary.error().text;
  EXPECT_EQ(temporary->body, "POST:payload");
}

TEST(NetClient, StopsAfterTenRedirects) {
  TestServer server([](const SeenRequest&, Reply& r) {
    r.respond(302, "", {{"Location", "/again"}});
  });
  auto res = make_client().send(Request::get(server.url("/")));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpFailure::Other);
  EXPECT_NE(res.error().text.find("too many redirects"), std::string::npos) << res.error().text;
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST(NetClient, FailuresAreClassifiedAndNameAddressAndCause) {
  ClosedPort closed;
  TestServer silent([](const SeenRequest&, Reply& r) { r.pause(10s); });
  TestServer trickle([](const SeenRequest&, Reply& r) {
    r.send_raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
    while (r.pause(200ms) && r.send_raw("x")) {
    }
  });
  auto client = make_client();
  ClientOptions via_dead_proxy = default_client_options();
  via_dead_proxy.proxies.push_back(
      {ProxyScope::All, "http://user:pw@127.0.0.1:" + std::to_string(closed.port), std::nullopt});
  auto proxied = make_client(via_dead_proxy);
  FullBacklog full;
  ClientOptions short_connect = default_client_options();
  short_connect.connect_timeout = 300ms;
  auto impatient = make_client(short_connect);
  ClientOptions bounded_client = default_client_options();
  bounded_client.request_timeout = 300ms;
  auto bounded_by_client = make_client(bounded_client);
  HttpClient unbuilt;
  Request slow = Request::get(trickle.url("/slow"));
  slow.low_speed = LowSpeedLimit{1000, 1s};
  Request bounded = Request::get(silent.url("/never"));
  bounded.timeout = 300ms;
  std::string full_url = "http://127.0.0.1:" + std::to_string(full.port) + "/";

  struct Case {
    const char* name;
    const HttpClient& client;
    Request request;
    HttpFailure kind;
    std::string url_in_text;
    std::string word;
  } cases[] = {
      {"refused", client, Request::get("http://127.0.0.1:" + std::to_string(closed.port) + "/x"),
       HttpFailure::Connect, "http://127.0.0.1:" + std::to_string(closed.port) + "/x",
       "Connection refused"},
      {"proxy unreachable", proxied, Request::get(silent.url("/p")), HttpFailure::Connect,
       silent.url("/p"), "through proxy http://127.0.0.1:" + std::to_string(closed.port)},
      {"no response in time", client, bounded, HttpFailure::Timeout, silent.url("/never"),
       "timed out"},
      {"connect timeout", impatient, Request::get(full_url), HttpFailure::Timeout, full_url,
       "timed out"},
      {"client's own time limit", bounded_by_client, Request::get(silent.url("/c")),
       HttpFailure::Timeout, silent.url("/c"), "timed out"},
      {"too slow", client, slow, HttpFailure::Timeout, trickle.url("/slow"), "too slow"},
      {"empty address", client, Request::get(""), HttpFailure::Other, "request to  failed",
       "address is empty"},
      {"no scheme", client, Request::get("/org/repo/resolve/main/f"), HttpFailure::Other,
       "/org/repo/resolve/main/f", "invalid URL"},
      {"other scheme", client, Request::get("ftp://127.0.0.1/f"), HttpFailure::Other,
       "ftp://127.0.0.1/f", "unsupported URL scheme"},
      {"header injection", client,
       Request::get(silent.url("/h")).header("Authorization", "Bearer a\r\nX-Evil: 1"),
       HttpFailure::Other, silent.url("/h"), "line break"},
      {"unbuilt client", unbuilt, Request::get(silent.url("/u")), HttpFailure::Other,
       silent.url("/u"), "not built"},
  };
  for (auto& c : cases) {
    auto res = c.client.send(c.request);
    ASSERT_FALSE(res) << c.name;
    EXPECT_EQ(res.error().kind, c.kind) << c.name << ": " << res.error().text;
    EXPECT_NE(res.error().text.find(c.url_in_text), std::string::npos)
        << c.name << ": " << res.error().text;
    EXPECT_NE(res.error().text.find(c.word), std::string::npos)
        << c.name << ": " << res.error().text;
  }
  EXPECT_EQ(silent.requests().size(), 2u);  // the refused header was never sent
}

TEST(NetClient, CopiesShareConnectionsAndOutliveTheOriginal) {
  TestServer server([](const SeenRequest& q, Reply& r) { r.respond(200, q.target); });
  auto original = make_client();
  HttpClient copy = original;
  ASSERT_TRUE(original.send(Request::get(server.url("/1"))));
  original = HttpClient();  // the slot is replaced; the copy keeps serving
  EXPECT_FALSE(original.valid());
  auto res = copy.send(Request::get(server.url("/2")));
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->body, "/2");
  EXPECT_EQ(server.connections(), 1);  // the copy reused the original's connection

  auto unrelated = make_client();
  ASSERT_TRUE(unrelated.send(Request::get(server.url("/3"))));
  EXPECT_EQ(server.connections(), 2);  // another client has its own connections
}

TEST(NetClient, AReusedConnectionCarriesNothingOfTheRequestBefore) {
  std::vector<SeenRequest> seen;
  std::mutex mu;
  TestServer server([&](const SeenRequest& q, Reply& r) {
    {
      std::lock_guard lock(mu);
      seen.push_back(q);
    }
    r.respond(200, "x");
  });
  auto client = make_client();
  ASSERT_TRUE(client.send(Request::get(server.url("/a")).header("Authorization", "Bearer one")));
  ASSERT_TRUE(client.send(Request::get(server.url("/b")).header("Range", "bytes=1-")));
  ASSERT_TRUE(client.send(Request::get(server.url("/c"))));
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].connection, seen[0].connection);  // one connection served all three
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer one");
  EXPECT_FALSE(seen[1].has_header("Authorization"));
  EXPECT_FALSE(seen[2].has_header("Authorization"));
  EXPECT_FALSE(seen[2].has_header("Range"));
}

TEST(NetClient, CopiesServeManyThreadsAtOnce) {
  TestServer server([](const SeenRequest& q, Reply& r) { r.respond(200, q.target); });
  auto client = make_client();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t, copy = client] {
      for (int i = 0; i < 40; ++i) {
        std::string path = "/" + std::to_string(t) + "/" + std::to_string(i);
        auto res = copy.send(Request::get(server.url(path)));
        if (res && res->status == 200 && res->body == path) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 320);
  EXPECT_LE(server.connections(), 16);  // connections were reused, not made per request
}

}  // namespace
}  // namespace brisel::net
