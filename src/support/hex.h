// Bytes as lower-case hexadecimal digits, two a byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brisel {

std::string hex_lower(const unsigned char* bytes, size_t n);
inline std::string hex_lower(std::string_view bytes) {
  return hex_lower(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace brisel
