/*
 * Tests the sealing of access tokens under a 32-byte key and the places that key is kept.
 * seal_token and open_token write and read a prefixed Base64 body of nonce, ciphertext and tag.
 * KeyFile creates its key file on first use and reads it back. TokenProtector takes an ordered
 * list of key sources: it seals with the first source that yields a key, and it still reads blobs
 * sealed under a later source's key. The Secret Service tests rerun this same binary as a child in
 * an emptied environment, with a private bus and keyring or with no reachable bus, and each child
 * test skips itself unless it finds the environment its parent made.
 */
#include "support/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "commands/settings.h"
#include "settings/settings_text.h"
#include "settings_fixture.h"
#include "support/base64.h"

namespace brisel::secret {
namespace {

using brisel::testing::read_file;
using brisel::testing::TempDir;
using brisel::testing::write_file;

// Every byte of the key is `fill`, so distinct fills give distinct keys; for example key_of(2) and
// key_of(3) differ, which the foreign-key case relies on.
Key key_of(unsigned char fill) {
  Key k;
  k.fill(fill);
  return k;
}

// ---- the sealed form ----

TEST(TokenCipher, RoundTripAndFormat) {
  const Key key = key_of(1);
  const std::string tokens[] = {"", "hf_abcDEF123", "t\xC3\xBCr \"x\"\n", std::string(4096, 'z')};
  for (const auto& token : tokens) {
    auto blob = seal_token(key, token);
    ASSERT_TRUE(blob);
    // rfind at position 0 matches only at the start, so this checks that the blob begins with the
    // 7-character prefix that substr(7) strips below.
    ASSERT_EQ(blob->rfind("enc:v1:", 0), 0u);
    auto raw = base64_decode(blob->substr(7));
    ASSERT_TRUE(raw);
    // For the 12-character "hf_abcDEF123" the body is 12 + 12 + 16 = 40 bytes, and for the empty
    // token it is 28.
    EXPECT_EQ(raw->size(), 12 + token.size() + 16) << "nonce | ciphertext | tag";
    if (!token.empty()) {
      // Skipped for the empty token, which find would report at position 0 of any string.
      EXPECT_EQ(blob->find(token), std::string::npos);
    }
    EXPECT_EQ(open_token(key, *blob), token);
    // Two seals of the same token under the same key can differ only if each seal draws its own
    // nonce.
    EXPECT_NE(seal_token(key, token), blob) << "every seal has a fresh nonce";
  }
}

TEST(TokenCipher, TamperedOrForeignBlobsDoNotOpen) {
  const Key key = key_of(2);
  const std::string blob = *seal_token(key, "hf_secret");
  // raw is the decoded body; the cases below edit it and wrap it again with the prefix.
  const std::string raw = *base64_decode(blob.substr(7));
  auto with_raw = [](std::string r) { return "enc:v1:" + base64_encode(r); };
  // Flips the lowest bit of one byte: offset 0 lies in the nonce, offset 12 is the first
  // ciphertext byte, and the last byte is in the tag.
  auto flipped = [&](size_t at) {
    std::string r = raw;
    r[at] = static_cast<char>(r[at] ^ 0x01);
    return with_raw(r);
  };
  // For the 9-byte "hf_secret" raw holds 12 + 9 + 16 = 37 bytes, so cutting the tag leaves 21, and
  // 27 bytes is one short of the 28 that nonce and tag need; the padding case cuts at the first
  // '=', or drops the last character when there is none.
  const std::pair<const char*, std::string> cases[] = {
      {"nonce changed", flipped(0)},
      {"ciphertext changed", flipped(12)},
      {"tag changed", flipped(raw.size() - 1)},
      {"tag cut off", with_raw(raw.substr(0, raw.size() - 16))},
      {"shorter than nonce and tag", with_raw(raw.substr(0, 27))},
      {"empty body", "enc:v1:"},
      {"not Base64", "enc:v1:" + blob.substr(7, 8) + "!!!!"},
      {"Base64 without padding",
       blob.substr(0, blob.find('=') == std::string::npos ? blob.size() - 1 : blob.find('='))},
      {"another version", "enc:v2:" + blob.substr(7)},
      {"no prefix", blob.substr(7)},
  };
  for (auto& [name, text] : cases) EXPECT_FALSE(open_token(key, text)) << name;
  // A blob sealed under one key must not open under a key of different bytes.
  EXPECT_FALSE(open_token(key_of(3), blob)) << "another key";

  TokenProtector protector({std::make_shared<KeyFile>(TempDir().path() / "k")});
  EXPECT_FALSE(protector.reveal("enc:v2:" + blob.substr(7)))
      << "a form of another version is never taken as a token in clear";
  // Through the protector too, a tampered blob yields nothing, not the blob's text handed back as
  // a plain token.
  EXPECT_FALSE(protector.reveal(flipped(12)));
}

TEST(TokenCipher, TextOutsideTheProtectedFormIsAPlainToken) {
  TempDir dir;
  TokenProtector protector({std::make_shared<KeyFile>(dir.path() / "k")});
  // Only text that starts with the exact, case-sensitive prefix is taken as sealed; these near
  // misses, the empty string among them, come back unchanged.
  for (const char* plain : {"hf_plain", "", " ", "enc", "ENC:v1:x", "hf_enc:v1:"})
    EXPECT_EQ(protector.reveal(plain), plain);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "k")) << "reading never makes a key";
}

// ---- key file ----

TEST(KeyFileTest, MadeOnFirstUseWithMode0600AndReadBack) {
  TempDir dir;
  const auto path = dir.path() / "nested" / "token.key";
  KeyFile file(path);
  // find only reads: on a missing file it returns nothing and creates neither the file nor its
  // nested folder.
  EXPECT_FALSE(file.find());
  EXPECT_FALSE(std::filesystem::exists(path));

  mode_t old_mask = ::umask(0);  // the mode must not depend on the umask
  auto key = file.find_or_create();
  ::umask(old_mask);
  ASSERT_TRUE(key);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The file holds the 32 raw key bytes and nothing else.
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(KeyFile(path).find(), key) << "another reader finds the same key";
  EXPECT_EQ(file.find_or_create(), key) << "an existing key is kept";
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(path.parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

TEST(KeyFileTest, ConcurrentFirstUseAgreesOnOneKey) {
  TempDir dir;
  const auto path = dir.path() / "token.key";
  // Eight threads each build their own KeyFile on one path and race to create the key. All of them
  // must return the key that ends up on disk, so a creator that loses the race has to take the
  // winner's key rather than keep its own.
  std::vector<std::optional<Key>> keys(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < keys.size(); ++i)
    threads.emplace_back([&, i] { keys[i] = KeyFile(path).find_or_create(); });
  for (auto& t : threads) t.join();
  for (auto& k : keys) EXPECT_EQ(k, keys[0]);
  EXPECT_EQ(KeyFile(path).find(), keys[0]);
}

TEST(KeyFileTest, UnusableFileIsReplacedAndUnwritablePlaceGivesNoKey) {
  TempDir dir;
  const auto path = dir.path() / "token.key";
  // A five-byte file is not a usable key, so find gives nothing, while find_or_create replaces it
  // with a fresh 32-byte key.
  write_file(path, "short");
  KeyFile file(path);
  EXPECT_FALSE(file.find());
  auto key = file.find_or_create();
  ASSERT_TRUE(key);
  EXPECT_EQ(read_file(path).size(), 32u);

  // A regular file stands where the key's folder would be, so the key cannot be written and
  // find_or_create gives nothing.
  write_file(dir.path() / "plain", "x");
  EXPECT_FALSE(KeyFile(dir.path() / "plain" / "token.key").find_or_create());
}

// ---- protector ----

class NoKey : public KeySource {
 public:
  // Never has a key and never makes one, so the protector has to pass over it to the next source.
  std::optional<Key> find() override { return std::nullopt; }
  std::optional<Key> find_or_create() override { return std::nullopt; }
};

TEST(TokenProtectorTest, FirstSourceWithAKeyProtectsEverySourceReads) {
  TempDir dir;
  auto a = std::make_shared<KeyFile>(dir.path() / "a");
  auto b = std::make_shared<KeyFile>(dir.path() / "b");
  // from_b is sealed under b's key, which b creates here on first use.
  const std::string from_b = *TokenProtector({b}).protect("hf_b");

  // Sources are tried in order: NoKey yields nothing, so protect falls to a, while reveal still
  // finds b's key for a blob sealed under it.
  TokenProtector both({std::make_shared<NoKey>(), a, b});
  EXPECT_EQ(both.reveal(from_b), "hf_b") << "a token sealed under the second key still reads";
  auto from_a = both.protect("hf_a");
  ASSERT_TRUE(from_a);
  EXPECT_TRUE(a->find()) << "the first source that can hold a key made one";
  EXPECT_EQ(TokenProtector({a}).reveal(*from_a), "hf_a");
  // The blob was sealed under a's key alone, so b cannot open it.
  EXPECT_FALSE(TokenProtector({b}).reveal(*from_a));

  // With no source able to give a key, protect fails instead of returning the token in clear, and
  // with no sources at all even a valid blob does not open.
  EXPECT_FALSE(TokenProtector({std::make_shared<NoKey>()}).protect("hf_x"));
  EXPECT_FALSE(TokenProtector({}).reveal(from_b));
}

class DefaultProtector : public brisel::testing::IsolatedEnv {};

TEST_F(DefaultProtector, ForcedFilePathUsesTheDataFolder) {
  auto blob = default_token_protector().protect("hf_default");
  ASSERT_TRUE(blob);
  const auto key_path = data_home() / "kelvorn-brisel" / "token.key";
  EXPECT_EQ(default_key_file_path(), key_path);
  ASSERT_TRUE(std::filesystem::exists(key_path));
  // A second default protector finds the key the first one made at the same path.
  EXPECT_EQ(default_token_protector().reveal(*blob), "hf_default");
}

// ---- the Secret Service, in a private session ----

std::optional<std::filesystem::path> find_program(const char* name) {
  // Tries each colon-separated entry of PATH, or a fixed fallback when PATH is unset, for an
  // executable of that name. An empty entry yields a name relative to the working directory.
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The <= lets a trailing empty entry after a final colon be tried; for "/a:" start goes 0, then
  // 3, then 4, which ends the loop.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// The child runs are this same test binary, found through the link the kernel keeps to the running
// program.
std::string self_exe() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Runs `command` through the shell; returns its exit code (-1 when it did not exit normally).
int run(const std::string& command) {
  // std::system returns a wait status; only a normal exit yields an exit code.
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child tests run only inside the environment their parent made; anywhere else they skip,
// so that no real keyring is ever written.
bool inside_private_session(bool with_bus) {
  const char* dir = std::getenv("BRISEL_TEST_SESSION_DIR");
  const char* home = std::getenv("HOME");
  // HOME must lie under the session folder the parent passed; rfind at position 0 tests that
  // prefix.
  if (!dir || !home || std::string(home).rfind(dir, 0) != 0) return false;
  if (!with_bus) return true;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* ours = std::getenv("BRISEL_TEST_PRIVATE_BUS");
  // The bus in use must be the one the session script exported and must lie under the session
  // folder, so any other bus is refused.
  return bus && ours && std::string(bus) == ours && std::string(bus).find(dir) != std::string::npos;
}

class SecretServiceParent : public ::testing::Test {
 protected:
  // Common environment of a child: a fresh HOME and XDG folders, nothing of ours inherited.
  // A sanitizer's options go along, so that a child's report lands where the parent's would.
  std::string child_env() const {
    const char* path = std::getenv("PATH");
    const auto& d = dir_.path();
    std::filesystem::create_directories(d / "home");
    std::filesystem::create_directories(d / "run");
    // The runtime folder is made accessible to its owner only.
    std::filesystem::permissions(d / "run", std::filesystem::perms::owner_all);
    // env -i clears the inherited environment, so only these variables and those appended below
    // reach the child, each value in single quotes for the shell.
    std::string env = "env -i PATH='" + std::string(path ? path : "/usr/bin:/bin") + "' HOME='" +
                      (d / "home").string() + "' XDG_CONFIG_HOME='" + (d / "config").string() +
                      "' XDG_DATA_HOME='" + (d / "data").string() + "' XDG_RUNTIME_DIR='" +
                      (d / "run").string() + "' BRISEL_TEST_SESSION_DIR='" + d.string() + "' ";
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) env += std::string(name) + "='" + value + "' ";
    return env;
  }
  void expect_child_passed(int rc, const std::string& test) {
    std::string out = read_file(dir_.path() / "out.txt");
    EXPECT_EQ(rc, 0) << out;
    // A skipped child test also exits with 0, so the child's own OK line is required as well.
    EXPECT_NE(out.find("[       OK ] " + test), std::string::npos) << out;
  }
  TempDir dir_;
};

TEST_F(SecretServiceParent, KeyIsKeptInTheSecretService) {
  // Skips when any tool that the session or its script calls is missing.
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "dbus-send", "timeout"})
    if (!find_program(tool)) GTEST_SKIP() << tool << " is not installed";
  const auto& d = dir_.path();
  // The bus listens on a socket in this folder, so its address contains the session folder, which
  // the child checks.
  std::filesystem::create_directories(d / "bus");
  write_file(d / "bus.conf",
             R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
                 (d / "bus").string() +
                 R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
  // No service directories in the bus configuration: nothing is started on demand, so the
  // only Secret Service on this bus is the keyring started here, unlocked with a test password.
  write_file(d / "session.sh", R"(
printf %s test-keyring-password |
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$HOME/keyring.log" 2>&1 &
keyring=$!
export BRISEL_TEST_PRIVATE_BUS="$DBUS_SESSION_BUS_ADDRESS"
i=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'; do
  i=$((i + 1))
  if [ "$i" -gt 200 ]; then
    echo "the keyring did not start"; cat "$HOME/keyring.log"; kill "$keyring"; exit 90
  fi
  sleep 0.05
done
"$1" --gtest_also_run_disabled_tests --gtest_filter=SecretServiceChild.DISABLED_InPrivateSession
rc=$?
kill "$keyring" 2>/dev/null
wait "$keyring" 2>/dev/null
exit $rc
)");
  // timeout stops the run after 120 seconds and kills 5 seconds later. The script polls for the
  // secrets name up to 200 times, 0.05 s apart, about 10 seconds, and exits with 90 if it never
  // appears. The script gets this binary's path as its first argument, and all output goes to
  // out.txt.
  int rc = run(child_env() + "timeout -k 5 120 dbus-run-session --config-file='" +
               (d / "bus.conf").string() + "' -- sh '" + (d / "session.sh").string() + "' '" +
               self_exe() + "' >'" + (d / "out.txt").string() + "' 2>&1");
  expect_child_passed(rc, "SecretServiceChild.DISABLED_InPrivateSession");
  EXPECT_TRUE(std::filesystem::exists(d / "data" / "keyrings" / "login.keyring"))
      << "the key went to the private keyring";
}

TEST_F(SecretServiceParent, WithoutAServiceTheKeyFileIsUsed) {
  const auto& d = dir_.path();
  // The address names a socket path that is never created, so no Secret Service can be reached.
  int rc = run(child_env() + "DBUS_SESSION_BUS_ADDRESS='unix:path=" + (d / "no-bus").string() +
               "' timeout -k 5 60 '" + self_exe() +
               "' --gtest_also_run_disabled_tests "
               "--gtest_filter=SecretServiceChild.DISABLED_WithoutService >'" +
               (d / "out.txt").string() + "' 2>&1");
  expect_child_passed(rc, "SecretServiceChild.DISABLED_WithoutService");
}

TEST(SecretServiceChild, DISABLED_InPrivateSession) {
  // gtest runs DISABLED_ tests only with --gtest_also_run_disabled_tests, so a normal run passes
  // over them and only the parent's filter selects them.
  if (!inside_private_session(true)) GTEST_SKIP() << "runs only in the private test session";
  SecretServiceKey first;
  EXPECT_FALSE(first.find()) << "a fresh keyring holds no key";
  // An empty keyring is a miss, not an unreachable service.
  EXPECT_FALSE(first.unreachable());
  auto key = first.find_or_create();
  ASSERT_TRUE(key);
  EXPECT_EQ(SecretServiceKey().find(), key) << "a new reader gets the key from the service";

  // The process's protector prefers the service: no key file is made.
  const auto settings_path = brisel::settings_path();
  SettingsFile file(settings_path, default_token_protector());
  ASSERT_TRUE(file.save(BackendSettings{.hf_token = "hf_in_keyring"}));
  EXPECT_EQ(read_file(settings_path).find("hf_in_keyring"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(default_key_file_path()));
  EXPECT_EQ(file.load().hf_token, "hf_in_keyring");
  // The stored blob opens with the service's key alone, which shows it was sealed under that key.
  auto blob = settings_text::parse(read_file(settings_path))->stored_token;
  ASSERT_TRUE(blob);
  EXPECT_EQ(TokenProtector({std::make_shared<SecretServiceKey>()}).reveal(*blob), "hf_in_keyring");
}

TEST(SecretServiceChild, DISABLED_WithoutService) {
  if (!inside_private_session(false)) GTEST_SKIP() << "runs only in the test's own environment";
  SecretServiceKey service(std::chrono::seconds(3));
  // Unlike the empty keyring, here no key is returned and the source reports itself unreachable.
  EXPECT_FALSE(service.find_or_create());
  EXPECT_TRUE(service.unreachable());

  // The default protector then falls back to the key file, which must be created with mode 0600.
  auto blob = default_token_protector().protect("hf_in_file");
  ASSERT_TRUE(blob);
  struct stat st;
  ASSERT_EQ(::stat(default_key_file_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(default_token_protector().reveal(*blob), "hf_in_file");
}

}  // namespace
}  // namespace brisel::secret
