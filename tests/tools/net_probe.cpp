// Test driver for the HTTP client layer: builds a client from a JSON description, sends the
// requests it lists and prints what came back as one JSON object. With "swap" it also starts
// a streamed request, replaces the runtime's shared client while that request is in flight,
// sends a request with the replacement and then finishes the first one.
//
//   brisel-net-probe '{"proxies":[{"scope":"all","url":"socks5://...","no_proxy":"..."}],
//                      "requests":["http://..."],
//                      "swap":{"slow":"http://...","fast":"http://...","proxies_after":[...]}}'
#include <cstdio>
#include <iostream>

#include "json/json.h"
#include "net/http_client.h"
#include "queue/runtime.h"

using namespace brisel;
using namespace brisel::net;

namespace {

ClientOptions options_from(const Json& proxies) {
  ClientOptions o = default_client_options();
  for (const auto& p : proxies) {
    std::string scope = p.value("scope", "all");
    Proxy proxy{scope == "http"    ? ProxyScope::Http
                : scope == "https" ? ProxyScope::Https
                                   : ProxyScope::All,
                p.at("url").get<std::string>(), std::nullopt};
    if (p.contains("no_proxy")) proxy.no_proxy = p.at("no_proxy").get<std::string>();
    o.proxies.push_back(std::move(proxy));
  }
  return o;
}

const char* kind_name(HttpFailure k) {
  switch (k) {
    case HttpFailure::Timeout:
      return "timeout";
    case HttpFailure::Connect:
      return "connect";
    case HttpFailure::Other:
      return "other";
  }
  return "other";
}

Json result_of(const Expected<Response, HttpError>& r) {
  if (!r) return Json{{"error", r.error().text}, {"kind", kind_name(r.error().kind)}};
  return Json{{"status", r->status}, {"body", r->body}, {"url", r->url}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: brisel-net-probe '<json>'\n", stderr);
    return 2;
  }
  Json in = Json::parse(argv[1]);
  auto client = HttpClient::build(options_from(in.value("proxies", Json::array())));
  if (!client) {
    std::cout << Json{{"build_error", client.error()}}.dump() << "\n";
    return 0;
  }
  Json out;
  out["results"] = Json::array();
  for (const auto& url : in.value("requests", Json::array()))
    out["results"].push_back(result_of(client->send(Request::get(url.get<std::string>()))));

  if (in.contains("swap")) {
    const Json& swap = in["swap"];
    queue::DownloadRuntime runtime = queue::DownloadRuntime::create(*client);
    client = HttpClient();  // only the runtime's slot holds the first client now
    HttpStream slow = runtime.client().open(Request::get(swap.at("slow").get<std::string>()));
    std::string body;
    BodySink sink = [&](std::string_view piece) {
      body.append(piece);
      return true;
    };
    StreamEvent ev{StreamEvent::Kind::TimedOut};
    while ((ev = slow.next(std::chrono::seconds(10), sink)).kind != StreamEvent::Kind::Head &&
           ev.kind != StreamEvent::Kind::Failed) {
    }
    auto next_client = HttpClient::build(options_from(swap.value("proxies_after", Json::array())));
    if (!next_client) return 1;
    runtime.replace_client(*next_client, 1);
    next_client = HttpClient();
    out["fast"] =
        result_of(runtime.client().send(Request::get(swap.at("fast").get<std::string>())));
    while (ev.kind != StreamEvent::Kind::End && ev.kind != StreamEvent::Kind::Failed &&
           ev.kind != StreamEvent::Kind::TimedOut)
      ev = slow.next(std::chrono::seconds(10), sink);
    out["slow"] = ev.kind == StreamEvent::Kind::End
                      ? Json{{"status", slow.head().status}, {"body", body}}
                      : Json{{"error", slow.error().text}};
  }
  std::cout << out.dump() << "\n";
  return 0;
}
