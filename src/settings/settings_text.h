// The text form of the settings file "brisel_config.json", apart from the token's protection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/backend_settings.h"

namespace brisel::settings_text {

struct Parsed {
  BackendSettings settings;                 // hf_token left unset
  std::optional<std::string> stored_token;  // hf_token as written in the file
};

// Nothing when the text is not an accepted settings file (the default record applies).
std::optional<Parsed> parse(std::string_view text);
// The written form, with `stored_token` (already protected) in place of settings.hf_token.
std::string write(const BackendSettings& settings, const std::optional<std::string>& stored_token);

}  // namespace brisel::settings_text
