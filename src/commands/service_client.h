// The client of the maker's service: the update check and the feedback.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "commands/dispatcher.h"
#include "json/json.h"
#include "net/http_client.h"

namespace brisel {

// The platform and the processor this build runs on, as the update check names them.
const char* build_os_name();    // "linux"
const char* build_arch_name();  // "x86_64", "aarch64", ...

// "{base}/check-update?app_name=brisel&platform=..&arch=..&current_version=.."
std::string update_check_address(std::string_view base, std::string_view current_version);

// The reply wrapper of the service. `data` is the payload as read: for the update check a
// checked UpdateInfo with its seven keys in order (null in a failure reply that has none); for
// the feedback any JSON value.
struct ApiEnvelope {
  bool success = false;
  Json data;
};

// Reads a reply body; the reason why it cannot be read otherwise.
Expected<ApiEnvelope, std::string> parse_update_reply(std::string_view body);
Expected<ApiEnvelope, std::string> parse_feedback_reply(std::string_view body);

// The feedback object: keys in byte order, compact, `email` only when non-empty.
std::string feedback_body(const std::string& title, const std::string& content,
                          const std::optional<std::string>& email, const std::string& version,
                          const std::string& platform);
// data.message when it is a text, else "Feedback submitted".
std::string feedback_message(const Json& data);

// Command bodies; failures are plain texts.
Expected<Json, std::string> check_for_update(const net::HttpClient& client,
                                             const std::string& current_version);
Expected<Json, std::string> submit_feedback(const net::HttpClient& client, const std::string& title,
                                            const std::string& content,
                                            const std::optional<std::string>& email,
                                            const std::string& version,
                                            const std::string& platform);

}  // namespace brisel
