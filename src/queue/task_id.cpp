/*
 * Makes task ids as random version-4 UUID text and checks text for that form. Random bytes come
 * from OpenSSL, falling back to std::random_device if that fails; uuid_text then sets the version
 * and variant bits in place and writes the 16 bytes as lower-case hex with hyphens.
 */
#include "queue/task_id.h"

#include <openssl/rand.h>

#include <random>

#include "base/hex.h"

namespace brisel::queue {

namespace {

void random_bytes(unsigned char* b, size_t n) {
  if (RAND_bytes(b, static_cast<int>(n)) != 1) {
    // The system's random source is always there on Linux; keep a sound fallback anyway.
    std::random_device rd;
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(rd());
  }
}

std::string uuid_text(unsigned char* b) {
  // The high nibble of byte 6 becomes 4, the UUID version.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 become binary 10, the variant.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string hex;
  hex.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
    hex += kHexLower[b[i] >> 4];
    hex += kHexLower[b[i] & 15];
  }
  return hex;
}

}  // namespace

std::string new_task_id() {
  unsigned char b[16];
  random_bytes(b, sizeof b);
  return uuid_text(b);
}

std::vector<std::string> new_task_ids(size_t n) {
  // 4096 ids take 65536 bytes per draw, far below the int limit of RAND_bytes.
  constexpr size_t kChunk = 4096;  // ids per draw: RAND_bytes takes an int count
  std::vector<std::string> out;
  out.reserve(n);
  std::vector<unsigned char> bytes;
  while (out.size() < n) {
    size_t k = std::min(kChunk, n - out.size());
    bytes.resize(k * 16);
    random_bytes(bytes.data(), bytes.size());
    for (size_t i = 0; i < k; ++i) out.push_back(uuid_text(bytes.data() + 16 * i));
  }
  return out;
}

bool is_task_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // These are where the hyphens fall in the 36 characters; upper-case hex is refused.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace brisel::queue
