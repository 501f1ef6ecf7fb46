#include "commands/settings.h"

#include <charconv>
#include <type_traits>

#include <fmt/format.h>

#include "commands/proxy_settings.h"
#include "commands/registration.h"
#include "hub/hub_source.h"
#include "models/proxy_config.h"
#include "net/proxy_address.h"

namespace brisel {

std::optional<int64_t> parse_setting_integer(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes a minus sign but not a plus sign.
  std::string_view number = text[0] == '+' ? digits : text;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

void apply_setting(BackendSettings& s, std::string_view key, const std::string& value) {
  for_each_setting_field([&](const auto& field) {
    if (key != field.command_key) return;
    using T = typename std::decay_t<decltype(field)>::value_type;
    auto& target = s.*field.member;
    if (value.empty() && field.empty == EmptyValue::SignsOut) {
      s.hf_token.reset();
      s.hf_account_username.reset();
      s.hf_account_email.reset();
      s.hf_account_verified_at.reset();
      return;
    }
    if (value.empty() && field.empty == EmptyValue::Unsets) {
      target.reset();
      return;
    }
    if constexpr (std::is_same_v<T, std::string>)
      target = value;
    else if constexpr (std::is_same_v<T, bool>)
      target = value == "true";
    else
      target = parse_setting_integer(value);
  });
}

std::optional<std::string> setting_value(const BackendSettings& s, std::string_view key) {
  std::optional<std::string> out;
  for_each_setting_field([&](const auto& field) {
    if (key != field.command_key) return;
    using T = typename std::decay_t<decltype(field)>::value_type;
    const auto& value = s.*field.member;
    if (!value) return;
    if constexpr (std::is_same_v<T, std::string>)
      out = *value;
    else if constexpr (std::is_same_v<T, bool>)
      out = *value ? "true" : "false";
    else
      out = fmt::format("{}", *value);
  });
  return out;
}

std::optional<std::string> proxy_setting_fault(std::string_view key, const std::string& value) {
  if (value.empty()) return std::nullopt;
  // The key read as set_setting reads it, and its address as the client would read the setting.
  BackendSettings changed;
  apply_setting(changed, key, value);
  const ProxyConfig config = proxy_config_of(changed);
  for (const ProxyKind& kind : kProxyKinds) {
    const std::optional<std::string>& stored = config.*kind.address;
    if (!stored) continue;
    auto read = net::read_proxy_address(normalize_proxy_url(*stored, kind.default_scheme));
    if (!read) return invalid_proxy_text(kind, read.error());
  }
  return std::nullopt;
}

// ---- commands ----

void register_settings_commands(Dispatcher& d) {
  d.add("set_setting", RunsOn::Dispatcher, [](Args& a, CommandContext& ctx) {
    std::string key, value;
    if (!a.text("key", key) || !a.text("value", value)) return a.failure();
    bool rebuild = key.rfind("proxy", 0) == 0;
    // A proxy address no request could read is refused here, where the user can mend it,
    // rather than stored for every request to fail on.
    if (auto fault = proxy_setting_fault(key, value))
      return CommandResult::failure(app_error_text(AppError::validation(*fault)));
    // A change that could not be stored is answered as such: the page would otherwise show a
    // value that the next start does not have.
    if (auto failed =
            update_settings([&](BackendSettings& s) { apply_setting(s, key, value); },
                            key == "hfToken" ? TokenWrite::Rewrite : TokenWrite::KeepIfUnchanged))
      return CommandResult::failure(app_error_text(std::move(*failed)));
    if (rebuild) apply_proxy_settings(ctx.runtime);
    return CommandResult::success();
  });
  d.add("get_setting", RunsOn::Dispatcher, [](Args& a, CommandContext&) {
    std::string key;
    if (!a.text("key", key)) return a.failure();
    // Read-only: the hub the process was configured with (HF_ENDPOINT), which the page names
    // wherever it names the hub in use (source line, official choice, links).
    if (key == "hubUrl") return CommandResult::success(Json(net::hub_base()));
    auto value = setting_value(load_settings(), key);
    return CommandResult::success(value ? Json(*value) : Json(nullptr));
  });
}

}  // namespace brisel
