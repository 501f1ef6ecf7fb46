// Which hub a request goes to: one choice for the listing, the downloads, the mirror probe and
// the token check, so that a token given for one hub is never sent to another.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brisel::net {

// The public hub's own address, an origin without a final "/".
inline constexpr std::string_view kPublicHub = "https://huggingface.co";

// The hub this process is configured for: HF_ENDPOINT (final "/" removed), else the public hub.
std::string hub_base();

// The base address a source names: a mirror's own address as given, else the configured hub.
// The public hub's address, with or without a final "/", is what the settings store for "the
// hub": it names the configured hub too.
std::string source_base(const std::optional<std::string>& mirror_url);

// Whether an address names the public hub (any number of final "/" aside).
bool names_public_hub(std::string_view address);

}  // namespace brisel::net
