/*
 * Protects a token at rest by sealing it with AES-256-GCM under a 32-byte key taken from one of
 * several key sources. seal_token and open_token do the cipher work on a "nonce | ciphertext |
 * tag" layout, wrapped in Base64 behind the version prefix. KeyFile keeps the key in a file made
 * through a temporary name and a hard link. SecretServiceKey keeps it as a Base64 secret in the
 * Secret Service, with each call bounded by a watchdog that cancels it. TokenProtector asks its
 * sources in order and creates a key only when protecting, and default_token_protector picks the
 * source list from the environment at each call.
 */
#include "support/secret_store.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "files/atomic_file.h"
#include "files/unique_fd.h"
#include "support/base64.h"
#include "support/env.h"
#include "support/log.h"

namespace brisel::secret {

namespace {

constexpr const char* kTarget = "kelvorn_brisel_lib::support::secret_store";
// GCM sizes: the 12-byte nonce and 16-byte tag are the 28 bytes every sealed blob carries besides
// its ciphertext.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Binds a blob to its purpose; part of the v1 scheme.
constexpr std::string_view kAssociatedData = "com.kelvorn.brisel/hf_token/v1";
constexpr const char* kApplication = "com.kelvorn.brisel";

// Owns one cipher context; p is null when allocation fails, which both callers check before use.
struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

// A scratch buffer that is wiped when dropped (it may hold a token or key).
struct Scrubbed {
  std::string s;
  ~Scrubbed() { OPENSSL_cleanse(s.data(), s.size()); }
};

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

// Only the four-byte "enc:" prefix is checked, so a form of another version counts as protected
// and reveal then fails it instead of handing it back as a clear token.
bool is_protected_form(std::string_view stored) {
  return stored.substr(0, 4) == "enc:";
}

// Example: a 40-byte token gives 12 + 40 + 16 = 68 raw bytes, which is 92 Base64 characters, and
// with the seven-character prefix a 99-character stored form.
std::optional<std::string> seal_token(const Key& key, std::string_view token) {
  // A fresh random nonce for each seal; it is stored in front of the ciphertext so open_token can
  // read it back.
  unsigned char nonce[kNonceSize];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return std::nullopt;
  CipherCtx ctx;
  if (!ctx.p) return std::nullopt;
  Scrubbed raw;
  raw.s.resize(kNonceSize + token.size() + kTagSize);
  auto* out = reinterpret_cast<unsigned char*>(raw.s.data());
  std::memcpy(out, nonce, kNonceSize);
  int len = 0;
  int final_len = 0;
  static const unsigned char kEmpty = 0;
  // GCM output is as long as its input, so len equals token.size() and the final step adds
  // nothing; kEmpty supplies a non-null input pointer when the token is empty.
  const unsigned char* in = token.empty() ? &kEmpty : bytes(token);
  // The order matters: choose the cipher, set the nonce length, give key and nonce, feed the
  // associated data with a null output, encrypt the text, and only after finishing take the tag
  // and write it after the ciphertext.
  if (EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.p, nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.p, nullptr, &len, bytes(kAssociatedData),
                        static_cast<int>(kAssociatedData.size())) != 1 ||
      EVP_EncryptUpdate(ctx.p, out + kNonceSize, &len, in, static_cast<int>(token.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.p, out + kNonceSize + len, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, kTagSize, out + kNonceSize + token.size()) !=
          1)
    return std::nullopt;
  return std::string(kProtectedPrefix) + base64_encode(raw.s);
}

// Reverses seal_token: check the prefix, decode the Base64, then take the nonce from the first 12
// bytes and the tag from the last 16.
std::optional<std::string> open_token(const Key& key, std::string_view blob) {
  if (blob.substr(0, kProtectedPrefix.size()) != kProtectedPrefix) return std::nullopt;
  auto decoded = base64_decode(blob.substr(kProtectedPrefix.size()));
  // Fewer than 28 bytes cannot hold a nonce and a tag; exactly 28 bytes is an empty token.
  if (!decoded || decoded->size() < kNonceSize + kTagSize) return std::nullopt;
  const std::string& raw = *decoded;
  size_t text_len = raw.size() - kNonceSize - kTagSize;
  CipherCtx ctx;
  if (!ctx.p) return std::nullopt;
  Scrubbed plain;
  plain.s.resize(text_len + 1);  // +1: never a zero-length output buffer
  auto* out = reinterpret_cast<unsigned char*>(plain.s.data());
  // For a 68-byte blob, text_len is 40 and the tag is bytes 52 to 67.
  std::string tag = raw.substr(kNonceSize + text_len);
  int len = 0;
  int final_len = 0;
  // No result comes out unless the final step verifies the tag set just before it, together with
  // the same associated data; a wrong key, a changed byte or a blob sealed for another purpose all
  // end here as nothing.
  if (EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.p, nullptr, nullptr, key.data(), bytes(raw)) != 1 ||
      EVP_DecryptUpdate(ctx.p, nullptr, &len, bytes(kAssociatedData),
                        static_cast<int>(kAssociatedData.size())) != 1 ||
      EVP_DecryptUpdate(ctx.p, out, &len, bytes(raw) + kNonceSize, static_cast<int>(text_len)) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.p, out + len, &final_len) != 1)
    return std::nullopt;
  // The extra byte reserved above is dropped.
  return std::string(plain.s.data(), text_len);
}

// ---- key file ----

std::filesystem::path default_key_file_path() {
  return env::data_base() / "kelvorn-brisel" / "token.key";
}

// A fixed path is wrapped in a function that returns it, so both constructors share the per-access
// lookup.
KeyFile::KeyFile(std::filesystem::path path) : path_([p = std::move(path)] { return p; }) {}
KeyFile::KeyFile(std::function<std::filesystem::path()> path) : path_(std::move(path)) {}

namespace {

// Reads at most 33 bytes: a file of exactly 32 bytes is a key, and anything shorter or longer
// gives nothing. O_NOFOLLOW makes a symbolic link at the path fail to open.
std::optional<Key> read_key_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  unsigned char buf[kKeySize + 1];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::read(fd.get(), buf + got, sizeof buf - got);
    // A read interrupted by a signal is retried; end of file or an error stops the loop with what
    // was read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  fd.reset();
  std::optional<Key> key;
  if (got == kKeySize) {
    key.emplace();
    std::memcpy(key->data(), buf, kKeySize);
  }
  // The stack copy is wiped whether or not a key came of it.
  OPENSSL_cleanse(buf, sizeof buf);
  return key;
}

}  // namespace

std::optional<Key> KeyFile::find() {
  return read_key_file(path_());
}

// A readable key wins. Otherwise a new random key is written and linked into place, and a race
// with another writer resolves to whichever file ends up at the path.
std::optional<Key> KeyFile::find_or_create() {
  const std::filesystem::path path = path_();
  if (auto key = read_key_file(path)) return key;
  std::error_code ec;
  // The result is not checked here; a missing folder shows up as the open of the temporary file
  // failing.
  std::filesystem::create_directories(path.parent_path(), ec);
  Key key;
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;

  // Written whole under a private name, then linked into place: a reader never sees a
  // partial key, and of two processes making a key at once only one key survives.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path tmp = path;
  // The pid separates processes and the counter separates calls within one process, so O_EXCL does
  // not trip over another caller's file.
  tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    LOG_WARN(kTarget, "Cannot create the token key file", {"error", std::strerror(errno)});
    return std::nullopt;
  }
  // fchmod sets 0600 whatever the umask did to the open mode; fsync puts the bytes on disk before
  // the name is linked.
  bool ok = ::fchmod(fd.get(), 0600) == 0 &&
            !write_fully(fd.get(),
                         std::string_view(reinterpret_cast<const char*>(key.data()), key.size())) &&
            ::fsync(fd.get()) == 0;
  // The descriptor is closed even when an earlier step failed, and a failing close also counts as
  // a failure.
  ok = fd.close() == 0 && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    LOG_WARN(kTarget, "Cannot write the token key file", {"error", std::strerror(errno)});
    return std::nullopt;
  }
  // link fails with EEXIST rather than replacing an existing file, which is what keeps the first
  // writer's key.
  if (::link(tmp.c_str(), path.c_str()) == 0) {
    ::unlink(tmp.c_str());
    // Syncing the folder makes the new name itself durable.
    sync_directory(path.parent_path());
    return key;
  }
  if (errno == EEXIST) {
    if (auto existing = read_key_file(path)) {  // another writer was first
      ::unlink(tmp.c_str());
      return existing;
    }
    // An unusable key file (wrong size): nothing sealed under it can be opened; replace it.
    if (::rename(tmp.c_str(), path.c_str()) == 0) {
      sync_directory(path.parent_path());
      return key;
    }
  }
  ::unlink(tmp.c_str());
  LOG_WARN(kTarget, "Cannot place the token key file", {"error", std::strerror(errno)});
  return std::nullopt;
}

// ---- Secret Service ----

namespace {

// Built once; zeroing the struct leaves the attribute after "application" with a null name, which
// ends the attribute list for libsecret.
const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s;
    std::memset(&s, 0, sizeof s);
    s.name = "com.kelvorn.brisel.TokenKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "application";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

// Runs `call` with a cancellable that is cancelled once `deadline` has passed.
template <class F>
auto with_deadline(std::chrono::milliseconds deadline, F call) {
  // The watchdog waits on cv until done is set or the deadline passes, and it cancels only in the
  // second case; the deadline therefore bounds call only as far as call honours the cancellable.
  // The thread is joined before the locals it captures by reference go away.
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, deadline, [&] { return done; })) g_cancellable_cancel(cancellable);
  });
  auto result = call(cancellable);
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_one();
  watchdog.join();
  g_object_unref(cancellable);
  return result;
}

// Accepts a null error, since the store path can fail without one, and frees any error it reads.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// The session bus connection is shared by the whole process; by default GLib ends the process
// when that connection closes, which a download manager must not do.
void keep_process_when_bus_closes(std::chrono::milliseconds deadline) {
  // Runs once per process, whether or not the bus was reached.
  static std::once_flag once;
  std::call_once(once, [&] {
    GError* error = nullptr;
    GDBusConnection* bus = with_deadline(
        deadline, [&](GCancellable* c) { return g_bus_get_sync(G_BUS_TYPE_SESSION, c, &error); });
    if (bus) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    } else if (error) {
      g_error_free(error);
    }
  });
}

}  // namespace

SecretServiceKey::SecretServiceKey(std::chrono::milliseconds deadline) : deadline_(deadline) {}

bool SecretServiceKey::unreachable() const {
  std::lock_guard lock(mu_);
  return unreachable_;
}

// Called only with mu_ held, from find and find_or_create. Failed means the service did not
// answer; Missing covers both no secret and a secret that does not decode to 32 bytes, so a
// damaged entry leads find_or_create to store a new key.
SecretServiceKey::Lookup SecretServiceKey::lookup(Key& out) {
  keep_process_when_bus_closes(deadline_);
  GError* error = nullptr;
  gchar* secret = with_deadline(deadline_, [&](GCancellable* c) {
    return secret_password_lookup_sync(key_schema(), c, &error, "application", kApplication,
                                       nullptr);
  });
  // A secret and an error may both come back; the secret is freed before failing.
  if (error) {
    if (secret) secret_password_free(secret);
    LOG_WARN(kTarget, "Secret Service unavailable, using the key file",
             {"error", take_error(error)});
    return Lookup::Failed;
  }
  if (!secret) return Lookup::Missing;
  Scrubbed text{secret};
  secret_password_free(secret);
  Scrubbed raw{base64_decode(text.s).value_or(std::string())};
  if (raw.s.size() != kKeySize) return Lookup::Missing;  // unusable: treated as none
  std::memcpy(out.data(), raw.s.data(), kKeySize);
  return Lookup::Found;
}

// A found key is cached and a failure latches unreachable_, so after either of these no further
// call reaches the service; Missing is not remembered, so the service is asked again next time.
std::optional<Key> SecretServiceKey::find() {
  std::lock_guard lock(mu_);
  if (cached_) return cached_;
  if (unreachable_) return std::nullopt;
  Key key;
  switch (lookup(key)) {
    case Lookup::Found:
      cached_ = key;
      OPENSSL_cleanse(key.data(), key.size());
      return cached_;
    case Lookup::Missing:
      return std::nullopt;
    case Lookup::Failed:
      unreachable_ = true;
      return std::nullopt;
  }
  return std::nullopt;
}

// find takes and releases mu_ itself, so the lock is taken again here; the new key is
// Base64-encoded because the service stores it as text.
std::optional<Key> SecretServiceKey::find_or_create() {
  if (auto key = find()) return key;
  std::lock_guard lock(mu_);
  if (unreachable_) return std::nullopt;
  Key key;
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
  Scrubbed text{base64_encode(std::string_view(reinterpret_cast<char*>(key.data()), key.size()))};
  OPENSSL_cleanse(key.data(), key.size());
  GError* error = nullptr;
  gboolean stored = with_deadline(deadline_, [&](GCancellable* c) {
    return secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT,
                                      "Kelvorn Brisel token key", text.s.c_str(), c, &error,
                                      "application", kApplication, nullptr);
  });
  // A store that reports false or an error marks the service unreachable, and the protector then
  // moves on to its next source.
  if (!stored || error) {
    LOG_WARN(kTarget, "Cannot store the token key in the Secret Service, using the key file",
             {"error", take_error(error)});
    unreachable_ = true;
    return std::nullopt;
  }
  // Read back what the service holds, so that of two writers both use the surviving key.
  Key found;
  // When the read-back finds no key, the service is treated as unreachable instead of using the
  // key just generated.
  if (lookup(found) != Lookup::Found) {
    unreachable_ = true;
    return std::nullopt;
  }
  cached_ = found;
  OPENSSL_cleanse(found.data(), found.size());
  return cached_;
}

// ---- protector ----

TokenProtector::TokenProtector(std::vector<std::shared_ptr<KeySource>> sources)
    : sources_(std::move(sources)) {}

// Only the first source that yields a key seals; if sealing then fails, nothing is returned and
// later sources are not tried. Each key copy is wiped after use.
std::optional<std::string> TokenProtector::protect(std::string_view token) {
  for (auto& source : sources_) {
    auto key = source->find_or_create();
    if (!key) continue;
    auto sealed = seal_token(*key, token);
    OPENSSL_cleanse(key->data(), key->size());
    return sealed;
  }
  return std::nullopt;
}

// Text without "enc:" is returned unchanged. A protected form is tried against each source's
// existing key, never creating one, and a key that fails to open it passes the form on to the next
// source.
std::optional<std::string> TokenProtector::reveal(std::string_view stored) {
  if (!is_protected_form(stored)) return std::string(stored);
  for (auto& source : sources_) {
    auto key = source->find();
    if (!key) continue;
    auto token = open_token(*key, stored);
    OPENSSL_cleanse(key->data(), key->size());
    if (token) return token;
  }
  return std::nullopt;
}

// Both protectors share one KeyFile, and all are built on the first call; the environment picks
// between the two protectors at each call, so switching BRISEL_SECRET_STORE keeps the key file's
// key.
TokenProtector& default_token_protector() {
  static auto key_file = std::make_shared<KeyFile>(std::function(default_key_file_path));
  static TokenProtector file_only({key_file});
  static TokenProtector with_service({std::make_shared<SecretServiceKey>(), key_file});
  auto forced = env::get("BRISEL_SECRET_STORE");
  return forced && *forced == "file" ? file_only : with_service;
}

}  // namespace brisel::secret
