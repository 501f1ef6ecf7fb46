// SHA-256 through OpenSSL: of pieces fed in order, and of a whole file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "base/expected.h"

namespace brisel {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  // Starts again as if nothing had been fed.
  void reset();
  void update(const void* data, size_t n);
  // The digest of what was fed, as 64 lower-case hex digits; feed again only after reset().
  std::string finish_hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// The digest of the regular file at `path` (links followed), read to its end. Opening never
// waits (a FIFO fails instead of holding the thread); anything but a regular file fails with
// EINVAL, since a device such as /dev/zero has no end to digest.
Expected<std::string, std::error_code> sha256_of_file(const std::filesystem::path& path);

}  // namespace brisel
