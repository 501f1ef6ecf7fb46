#include "settings/settings_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "base/app_error.h"
#include "files/atomic_file.h"
#include "files/small_file.h"
#include "files/unique_fd.h"
#include "settings/settings_text.h"
#include "support/env.h"
#include "support/log.h"

namespace brisel {

namespace {

constexpr const char* kTarget = "kelvorn_brisel_lib::commands::settings";

// The file holds eleven short values; a FIFO, a device or a huge file in its place reads as no
// file (the default record) instead of hanging the start or filling memory.
constexpr size_t kMaxSettingsFileBytes = size_t{256} * 1024;

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  auto text = read_small_file(path, kMaxSettingsFileBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Every change of the settings file in this process goes through this lock.
std::mutex& settings_mutex() {
  static std::mutex mu;
  return mu;
}

// Serialises changes across processes too (the desktop program and a console on the same
// file): an advisory lock on "<settings file>.lock" beside it, held from the read to the
// rename of the new file. Without the lock file (a read-only folder) the change goes on
// unlocked, as before.
class ProcessLock {
 public:
  explicit ProcessLock(const std::filesystem::path& settings) {
    std::filesystem::path lock = settings;
    lock += ".lock";
    std::error_code ec;
    std::filesystem::create_directories(lock.parent_path(), ec);
    fd_.reset(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_) return;
    while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }

 private:
  UniqueFd fd_;  // closing lets go of the lock
};

}  // namespace

struct SettingsFile::Loaded {
  BackendSettings settings;                 // token revealed
  std::optional<std::string> stored_token;  // as in the file
};

SettingsFile::SettingsFile(std::filesystem::path path, secret::TokenProtector& protector)
    : path_(std::move(path)), protector_(&protector) {}

SettingsFile::Loaded SettingsFile::load_parsed() const {
  Loaded out;
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) return out;
  auto text = read_whole_file(path_);
  if (!text) return out;
  auto parsed = settings_text::parse(*text);
  if (!parsed) return out;
  out.settings = std::move(parsed->settings);
  out.stored_token = std::move(parsed->stored_token);
  // A token that cannot be decrypted reads as unset; the other fields stand.
  if (out.stored_token) out.settings.hf_token = protector_->reveal(*out.stored_token);
  return out;
}

BackendSettings SettingsFile::load() const {
  return load_parsed().settings;
}

bool SettingsFile::write(const BackendSettings& settings, const std::optional<std::string>& stored,
                         AppError* why) const {
  std::string text = settings_text::write(settings, stored);
  // A file the reader would not take reads as no settings at all: every other value would be
  // lost with it. The change is refused and the file stays as it was.
  if (text.size() > kMaxSettingsFileBytes) {
    if (why)
      *why = AppError::validation(fmt::format(
          "Failed to save settings: the value is too long (the settings file would take {} "
          "bytes, more than the {} it may hold)",
          text.size(), kMaxSettingsFileBytes));
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  // The file holds proxy addresses with their passwords: readable by its owner only, also when
  // an older file was more open.
  ec = write_file_atomically(path_, text, Durability::Synced, 0600);
  if (!ec) return true;
  LOG_WARN(kTarget, "Cannot write the settings file", {"path", path_.string()},
           {"error", io_error_description(ec)});
  if (why)
    *why = AppError::io(fmt::format("Failed to save settings: {}", io_error_description(ec)));
  return false;
}

namespace {
std::optional<std::optional<std::string>> protect(secret::TokenProtector& protector,
                                                  const std::optional<std::string>& token) {
  if (!token) return std::optional<std::string>();
  auto sealed = protector.protect(*token);
  if (!sealed) {
    LOG_WARN(kTarget, "Cannot protect the hub token; the settings were not saved");
    return std::nullopt;
  }
  return sealed;
}
}  // namespace

bool SettingsFile::save(const BackendSettings& settings) const {
  std::lock_guard within(settings_mutex());
  ProcessLock across(path_);
  auto stored = protect(*protector_, settings.hf_token);
  return stored && write(settings, *stored);
}

bool SettingsFile::update(const std::function<void(BackendSettings&)>& change, TokenWrite token,
                          AppError* why) const {
  std::lock_guard within(settings_mutex());
  ProcessLock across(path_);
  Loaded loaded = load_parsed();
  BackendSettings settings = loaded.settings;
  change(settings);
  if (token == TokenWrite::KeepIfUnchanged && settings.hf_token == loaded.settings.hf_token &&
      loaded.stored_token && secret::is_protected_form(*loaded.stored_token))
    return write(settings, loaded.stored_token, why);
  auto stored = protect(*protector_, settings.hf_token);
  if (!stored) {
    if (why) *why = AppError::io("Failed to save settings: the hub token cannot be protected");
    return false;
  }
  return write(settings, *stored, why);
}

std::filesystem::path settings_path() {
  std::filesystem::path folder = env::app_config_dir();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder / "brisel_config.json";
}

SettingsFile settings_file() {
  return SettingsFile(settings_path(), secret::default_token_protector());
}

BackendSettings load_settings() {
  return settings_file().load();
}

void save_settings(const BackendSettings& settings) {
  (void)settings_file().save(settings);
}

std::optional<AppError> update_settings(const std::function<void(BackendSettings&)>& change,
                                        TokenWrite token) {
  AppError why = AppError::io("Failed to save settings");
  if (settings_file().update(change, token, &why)) return std::nullopt;
  return why;
}

std::optional<AppError> record_account(const std::optional<std::string>& username,
                                       const std::optional<std::string>& email,
                                       int64_t verified_at) {
  return update_settings([&](BackendSettings& s) {
    s.hf_account_username = username;
    s.hf_account_email = email;
    s.hf_account_verified_at = verified_at;
  });
}

}  // namespace brisel
