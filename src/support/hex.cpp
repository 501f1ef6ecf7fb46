/*
 * Writes each byte as two lower-case hex digits, high nibble first, looking each nibble up in
 * kHexLower.
 */
#include "support/hex.h"

namespace brisel {

std::string hex_lower(const unsigned char* p, size_t n) {
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kHexLower[p[i] >> 4];
    out[2 * i + 1] = kHexLower[p[i] & 15];
  }
  return out;
}

}  // namespace brisel
