// Protection of the hub token at rest: a random 256-bit key kept in the desktop's Secret
// Service (libsecret) or, without one, in a 0600 key file; the token itself is stored as
// "enc:v1:" + Base64(12-byte nonce | ciphertext | 16-byte tag), AES-256-GCM.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::secret {

constexpr size_t kKeySize = 32;
using Key = std::array<unsigned char, kKeySize>;

// The prefix of every protected form; "enc:" followed by anything else is a form of another
// version (never a token in clear: hub tokens do not start with it).
constexpr std::string_view kProtectedPrefix = "enc:v1:";
bool is_protected_form(std::string_view stored);

// Seals `token` under `key` (the associated data names the purpose, so a blob made for
// something else does not open as a token). Nothing when the system's random source fails.
std::optional<std::string> seal_token(const Key& key, std::string_view token);
// The token, or nothing when `blob` is malformed, of another version, or fails authentication.
std::optional<std::string> open_token(const Key& key, std::string_view blob);

// Where a key lives.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The existing key; never creates one.
  virtual std::optional<Key> find() = 0;
  // The existing key, or a new one that is stored first; nothing when this source cannot
  // hold a key.
  virtual std::optional<Key> find_or_create() = 0;
};

// $XDG_DATA_HOME/kelvorn-brisel/token.key (or ~/.local/share/...).
std::filesystem::path default_key_file_path();

// A key file of exactly 32 bytes, mode 0600, made on first use. A file of another size is
// replaced when a key is needed for writing.
class KeyFile : public KeySource {
 public:
  explicit KeyFile(std::filesystem::path path);
  // The path is asked for at every access (it follows the environment).
  explicit KeyFile(std::function<std::filesystem::path()> path);
  std::optional<Key> find() override;
  std::optional<Key> find_or_create() override;

 private:
  std::function<std::filesystem::path()> path_;
};

// The key as a secret of the Secret Service with the attribute application=com.kelvorn.brisel.
// Every call to the service is bounded by `deadline`; a service that does not answer (no
// session bus, no provider, a locked keyring that is not unlocked in time) is not asked again
// in this process, so a missing keyring costs one wait, not one per settings access. A found
// key is remembered for the process.
class SecretServiceKey : public KeySource {
 public:
  explicit SecretServiceKey(std::chrono::milliseconds deadline = std::chrono::seconds(5));
  std::optional<Key> find() override;
  std::optional<Key> find_or_create() override;
  bool unreachable() const;

 private:
  enum class Lookup { Found, Missing, Failed };
  Lookup lookup(Key& out);
  std::chrono::milliseconds deadline_;
  mutable std::mutex mu_;
  std::optional<Key> cached_;
  bool unreachable_ = false;
};

class TokenProtector {
 public:
  // Sources in order of preference: the first that can hold a key protects new tokens; every
  // source's key is tried when reading, so a token sealed under either key stays readable.
  explicit TokenProtector(std::vector<std::shared_ptr<KeySource>> sources);
  // The stored form of `token`, or nothing when no source can give a key.
  std::optional<std::string> protect(std::string_view token);
  // The token from its stored form: a protected form is opened with the first key that opens
  // it (nothing when none does); any other text is a token kept in clear by earlier versions.
  std::optional<std::string> reveal(std::string_view stored);

 private:
  std::vector<std::shared_ptr<KeySource>> sources_;
};

// The process's protector: the Secret Service, then the key file; the key file alone when
// BRISEL_SECRET_STORE=file (read at every call).
TokenProtector& default_token_protector();

}  // namespace brisel::secret
