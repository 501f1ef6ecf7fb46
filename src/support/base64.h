// Standard Base64 (RFC 4648, with padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brisel {

std::string base64_encode(std::string_view bytes);
// Strict: only the standard alphabet, length a multiple of four, padding only at the end.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace brisel
