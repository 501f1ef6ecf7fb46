// The commands set_setting and get_setting, and their rules on a settings record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/backend_settings.h"
#include "settings/settings_file.h"

namespace brisel {

// A decimal signed 64-bit integer: an optional "+" or "-", then ASCII digits only.
std::optional<int64_t> parse_setting_integer(std::string_view text);
// Changes the field named by `key` as set_setting does; other keys change nothing.
void apply_setting(BackendSettings& settings, std::string_view key, const std::string& value);
// The answer of get_setting for `key`: the text, or nothing.
std::optional<std::string> setting_value(const BackendSettings& settings, std::string_view key);
// Why set_setting refuses `value` for a proxy key (an address no request could read: its text
// names the fault, never the address); nothing for an address it takes, an empty value (which
// unsets the proxy) and every other key.
std::optional<std::string> proxy_setting_fault(std::string_view key, const std::string& value);

}  // namespace brisel
