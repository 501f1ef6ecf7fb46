/*
 * Computes SHA-256 with an OpenSSL digest context that Sha256 owns through an opaque Ctx: pieces
 * go in through update and the hex digest comes out of finish_hex, and reset starts over.
 * sha256_of_file opens a path without blocking, refuses anything but a regular file, and feeds it
 * to a Sha256 in 64 KiB reads until end of file.
 */
#include "support/sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include <openssl/evp.h>

#include "base/hex.h"
#include "files/unique_fd.h"

namespace brisel {

struct Sha256::Ctx {
  struct Free {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> md{EVP_MD_CTX_new()};
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  // A failed context allocation becomes bad_alloc, so later calls never run on a null context.
  if (!ctx_->md) throw std::bad_alloc();
  reset();
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::reset() {
  EVP_DigestInit_ex(ctx_->md.get(), EVP_sha256(), nullptr);
}

void Sha256::update(const void* data, size_t n) {
  EVP_DigestUpdate(ctx_->md.get(), data, n);
}

std::string Sha256::finish_hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // For SHA-256, len comes back as 32, which gives 64 hex digits.
  EVP_DigestFinal_ex(ctx_->md.get(), md, &len);
  return hex_lower(md, len);
}

Expected<std::string, std::error_code> sha256_of_file(const std::filesystem::path& path) {
  auto last_error = [] { return unexpected(std::error_code(errno, std::system_category())); };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return last_error();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return unexpected(std::make_error_code(std::errc::invalid_argument));
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 digest;
  std::vector<unsigned char> buf(size_t{64} * 1024);
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    // Interrupted reads are retried; any other error ends the call with errno.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) break;
    digest.update(buf.data(), static_cast<size_t>(n));
  }
  return digest.finish_hex();
}

}  // namespace brisel
