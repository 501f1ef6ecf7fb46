/*
 * Measures how quickly a mirror answers by timing one HEAD request to its root, and offers this as
 * the test_mirror_speed command. probe_address builds the root and probe_timeout bounds the wait.
 * The command runs as a task on the runtime's shared client and answers with whole milliseconds or
 * a failure text.
 */
#include "commands/mirror.h"

#include <fmt/format.h>

#include "commands/registration.h"
#include "hub/hub_source.h"
#include "support/env.h"

namespace brisel {

std::string probe_address(std::string_view mirror_url) {
  while (!mirror_url.empty() && mirror_url.back() == '/') mirror_url.remove_suffix(1);
  std::string out(mirror_url);
  out += '/';
  return out;
}

std::chrono::milliseconds probe_timeout() {
  return env::scaled(std::chrono::seconds(15));
}

Expected<uint64_t, std::string> test_mirror_speed(const net::HttpClient& client,
                                                  const std::string& mirror_url) {
  // The hub's own address measures the hub in use, the one the listing and downloads ask.
  std::string address = probe_address(net::source_base(mirror_url));
  // The clock starts before the request is sent, so the time includes connecting as well as
  // waiting for the response head.
  auto start = std::chrono::steady_clock::now();
  auto request = net::Request::head(std::move(address));
  request.timeout = probe_timeout();
  auto response = client.send(std::move(request));
  if (!response) return unexpected("Connection failed: " + response.error().text);
  // Only a 2xx status counts as an answer; a redirect or an error status fails with "HTTP n".
  if (response->status < 200 || response->status > 299)
    return unexpected(fmt::format("HTTP {}", response->status));
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return uint64_t{0};
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void register_mirror_commands(Dispatcher& d) {
  d.add("test_mirror_speed", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    std::string mirror_url;
    // A missing or non-text mirrorUrl ends the command with the argument reader's own failure.
    if (!a.text("mirrorUrl", mirror_url)) return a.failure();
    auto r = test_mirror_speed(ctx.runtime.client(), mirror_url);
    if (!r) return CommandResult::failure(std::move(r).error());
    return CommandResult::success(Json(*r));
  });
}

}  // namespace brisel
