#include "commands/service_client.h"

#include "base/utf8.h"

#include <fmt/format.h>

#include <set>
#include <vector>

#include "commands/registration.h"
#include "json/json_read.h"
#include "net/url.h"
#include "support/env.h"

namespace brisel {

const char* build_os_name() {
#if defined(__linux__)
  return "linux";
#elif defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "unknown";
#endif
}

const char* build_arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

std::string update_check_address(std::string_view base, std::string_view current_version) {
  return fmt::format("{}/check-update?app_name=brisel&platform={}&arch={}&current_version={}", base,
                     net::url_encode(build_os_name()), net::url_encode(build_arch_name()),
                     net::url_encode(current_version));
}

namespace {

// A reply, with the path of every key that occurs twice in its object ("/data/has_update",
// "/1/has_update" for the array form): the records refuse those.
struct Parsed {
  Json value;
  std::set<std::string> duplicates;
};

Expected<Parsed, std::string> parse_tracking_duplicates(std::string_view body) {
  std::set<std::string> duplicates;
  auto value = parse_sorted_json(body, duplicates);
  if (!value) return unexpected(std::move(value).error());
  return Parsed{std::move(*value), std::move(duplicates)};
}

// A record read from an object (by key) or from an array (by position).
class RecordReader {
 public:
  RecordReader(const Json& v, std::string path, const char* name, const std::set<std::string>& dups,
               std::vector<const char*> fields)
      : v_(v), path_(std::move(path)), name_(name), dups_(dups), fields_(std::move(fields)) {}

  // Checks the shape; the error text on failure.
  std::optional<std::string> check() const {
    if (v_.is_object()) {
      for (const char* f : fields_)
        if (dups_.count(path_ + "/" + f)) return fmt::format("duplicate field `{}`", f);
      return std::nullopt;
    }
    if (v_.is_array()) {
      if (v_.size() != fields_.size())
        return fmt::format("invalid length {}, expected struct {} with {} elements", v_.size(),
                           name_, fields_.size());
      return std::nullopt;
    }
    return fmt::format("invalid type: {}, expected struct {}", json_unexpected(v_), name_);
  }
  // The field's value; nothing when absent (only an object can lack one).
  const Json* field(size_t i) const {
    if (v_.is_array()) return &v_[i];
    auto it = v_.find(fields_[i]);
    return it == v_.end() ? nullptr : &*it;
  }
  std::string field_path(size_t i) const {
    return path_ + "/" + (v_.is_array() ? std::to_string(i) : std::string(fields_[i]));
  }
  const char* field_name(size_t i) const { return fields_[i]; }

 private:
  const Json& v_;
  std::string path_;
  const char* name_;
  const std::set<std::string>& dups_;
  std::vector<const char*> fields_;
};

std::string invalid(const Json& v, const char* expected) {
  return fmt::format("invalid type: {}, expected {}", json_unexpected(v), expected);
}

// The UpdateInfo at `v`, written with its seven keys in order.
Expected<Json, std::string> read_update_info(const Json& v, const std::string& path,
                                             const std::set<std::string>& dups) {
  RecordReader r(v, path, "UpdateInfo", dups,
                 {"has_update", "latest_version", "download_url", "release_notes", "is_required",
                  "file_size", "checksum"});
  if (auto e = r.check()) return unexpected(*e);
  Json out = Json::object();
  for (size_t i = 0; i < 7; ++i) {
    const char* name = r.field_name(i);
    const Json* f = r.field(i);
    bool required = i == 0 || i == 4;
    if (!f) {
      if (required) return unexpected(fmt::format("missing field `{}`", name));
      out[name] = nullptr;
      continue;
    }
    if (required) {
      if (!f->is_boolean()) return unexpected(invalid(*f, "a boolean"));
      out[name] = f->get<bool>();
    } else if (f->is_null()) {
      out[name] = nullptr;
    } else if (i == 5) {
      if (f->is_number_integer() && !f->is_number_unsigned()) {
        out[name] = f->get<int64_t>();
      } else if (f->is_number_unsigned() && f->get<uint64_t>() <= uint64_t(INT64_MAX)) {
        out[name] = static_cast<int64_t>(f->get<uint64_t>());
      } else if (f->is_number_unsigned()) {
        return unexpected(fmt::format("invalid value: integer `{}`, expected i64", f->dump()));
      } else {
        return unexpected(invalid(*f, "i64"));
      }
    } else {
      if (!f->is_string()) return unexpected(invalid(*f, "a string"));
      out[name] = f->get<std::string>();
    }
  }
  return out;
}

// The envelope; `update` says whether its data must be an UpdateInfo.
Expected<ApiEnvelope, std::string> parse_reply(std::string_view body, bool update) {
  auto parsed = parse_tracking_duplicates(body);
  if (!parsed) return unexpected(std::move(parsed).error());
  const Json& v = parsed->value;
  RecordReader r(v, "", "ApiEnvelope", parsed->duplicates, {"success", "data"});
  if (auto e = r.check()) return unexpected(*e);
  const Json* success = r.field(0);
  if (!success) return unexpected(std::string("missing field `success`"));
  if (!success->is_boolean()) return unexpected(invalid(*success, "a boolean"));
  const Json* data = r.field(1);
  if (!data) return unexpected(std::string("missing field `data`"));
  // Built whole rather than default-made and filled: clang-tidy takes the implicit default
  // constructor of a record holding a Json for one that lets an exception escape.
  const bool ok = success->get<bool>();
  // The service's own failure: it has no update record to send along.
  if (update && !ok && data->is_null()) return ApiEnvelope{ok, Json(nullptr)};
  if (update) {
    auto info = read_update_info(*data, r.field_path(1), parsed->duplicates);
    if (!info) return unexpected(std::move(info).error());
    return ApiEnvelope{ok, std::move(*info)};
  }
  return ApiEnvelope{ok, Json(*data)};
}

}  // namespace

Expected<ApiEnvelope, std::string> parse_update_reply(std::string_view body) {
  return parse_reply(body, true);
}

Expected<ApiEnvelope, std::string> parse_feedback_reply(std::string_view body) {
  return parse_reply(body, false);
}

std::string feedback_body(const std::string& title, const std::string& content,
                          const std::optional<std::string>& email, const std::string& version,
                          const std::string& platform) {
  Json o = Json::object();  // inserted in byte order of the keys
  o["app_name"] = "brisel";
  o["description"] = content;
  if (email && !email->empty()) o["email"] = *email;
  o["platform"] = platform;
  o["title"] = title;
  o["version"] = version;
  return o.dump();
}

std::string feedback_message(const Json& data) {
  if (data.is_object()) {
    auto it = data.find("message");
    if (it != data.end() && it->is_string()) return it->get<std::string>();
  }
  return "Feedback submitted";
}

namespace {

// The service's requests get a bound of their own, so that a service that accepts the
// connection and never answers cannot keep the page waiting.
std::chrono::milliseconds service_timeout() {
  return env::scaled(std::chrono::seconds(30));
}

bool is_success(int status) {
  return status >= 200 && status <= 299;
}

// A reply of the service is a few hundred bytes; one far larger is refused unread.
constexpr size_t kMaxServiceReply = size_t{256} * 1024;

}  // namespace

Expected<Json, std::string> check_for_update(const net::HttpClient& client,
                                             const std::string& current_version) {
  auto request = net::Request::get(update_check_address(env::service_base(), current_version));
  request.timeout = service_timeout();
  // The status decides before the body: an error answer's body is never read, and a body
  // that breaks off after a good status is a parse problem, not a network one.
  request.skip_error_body = true;
  request.keep_head_on_body_error = true;
  request.max_body = kMaxServiceReply;
  auto response = client.send(std::move(request));
  if (!response) return unexpected("Network error: " + response.error().text);
  if (!is_success(response->status))
    return unexpected(fmt::format("Server error: HTTP {}", response->status));
  if (response->body_error) return unexpected("Parse error: " + response->body_error->text);
  auto env = parse_update_reply(response->body);
  if (!env)
    return unexpected("Parse error: " + net::body_decode_error_text(response->url, env.error()));
  if (!env->success) return unexpected(std::string("API returned error"));
  return std::move(env->data);
}

Expected<Json, std::string> submit_feedback(const net::HttpClient& client, const std::string& title,
                                            const std::string& content,
                                            const std::optional<std::string>& email,
                                            const std::string& version,
                                            const std::string& platform) {
  auto request = net::Request::post(env::service_base() + "/feedback",
                                    feedback_body(title, content, email, version, platform));
  request.header("Content-Type", "application/json");
  request.timeout = service_timeout();
  request.keep_head_on_body_error = true;
  request.max_body = kMaxServiceReply;
  auto response = client.send(std::move(request));
  if (!response) return unexpected("Network error: " + response.error().text);
  if (!is_success(response->status)) {
    // An error body that cannot be read counts as empty.
    std::string body = response->body_error ? std::string() : utf8_lossy(response->body);
    return unexpected(fmt::format("Server error (HTTP {}): {}", response->status, body));
  }
  if (response->body_error) return unexpected("Parse error: " + response->body_error->text);
  auto env = parse_feedback_reply(response->body);
  if (!env)
    return unexpected("Parse error: " + net::body_decode_error_text(response->url, env.error()));
  if (!env->success) return unexpected(std::string("API returned error"));
  Json result = Json::object();
  result["success"] = true;
  result["message"] = feedback_message(env->data);
  return result;
}

namespace {
CommandResult answer(Expected<Json, std::string> r) {
  if (!r) return CommandResult::failure(std::move(r).error());
  return CommandResult::success(std::move(*r));
}
}  // namespace

void register_service_commands(Dispatcher& d) {
  d.add("check_for_update", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    std::string version;
    if (!a.text("currentVersion", version)) return a.failure();
    return answer(check_for_update(ctx.runtime.client(), version));
  });
  d.add("submit_feedback", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    std::string title, content, version, platform;
    std::optional<std::string> email;
    if (!a.text("title", title) || !a.text("content", content) ||
        !a.optional_text("email", email) || !a.text("version", version) ||
        !a.text("platform", platform))
      return a.failure();
    return answer(submit_feedback(ctx.runtime.client(), title, content, email, version, platform));
  });
}

}  // namespace brisel
