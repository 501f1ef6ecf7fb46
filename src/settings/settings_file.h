// The settings file "brisel_config.json": where it lies, and reading and changing it.
//
// Every access reads the whole file and every change writes it whole. Changes are
// read-modify-write cycles serialised within the process and across processes, and a write
// replaces the file through a flushed temporary file, so a crash or a concurrent reader never
// sees half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/app_error.h"
#include "settings/backend_settings.h"
#include "support/secret_store.h"

namespace brisel {

// How a read-modify-write stores the token.
enum class TokenWrite {
  // A token that the change left as it was read keeps its stored form byte for byte (also one
  // that cannot be decrypted now, e.g. while the keyring is unavailable).
  KeepIfUnchanged,
  // The token is written from the record (used when the user sets or clears it).
  Rewrite,
};

class SettingsFile {
 public:
  SettingsFile(std::filesystem::path path, secret::TokenProtector& protector);

  // The stored settings, or the default record on any failure; never reports.
  BackendSettings load() const;
  // Writes the whole record (the token protected). False when nothing was written: the file
  // could not be replaced, or the token could not be protected (it is never written in clear).
  bool save(const BackendSettings& settings) const;
  // load, change, save as one step that no other change in the process interleaves with. When
  // nothing was written, `why` (if given) gets the reason for the user: an Io error, or a
  // Validation one for a file larger than the reader takes (the file then stays as it was).
  bool update(const std::function<void(BackendSettings&)>& change,
              TokenWrite token = TokenWrite::KeepIfUnchanged, AppError* why = nullptr) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  struct Loaded;
  Loaded load_parsed() const;
  bool write(const BackendSettings& settings, const std::optional<std::string>& stored,
             AppError* why = nullptr) const;
  std::filesystem::path path_;
  secret::TokenProtector* protector_;
};

// <app_config_dir>/brisel_config.json; the folder is created (a failure is ignored).
std::filesystem::path settings_path();
// The process's settings file (settings_path() and the default token protection), resolved
// at each call.
SettingsFile settings_file();

BackendSettings load_settings();
void save_settings(const BackendSettings& settings);
// The reason when the change could not be stored (a full disk, a token that cannot be
// protected, a file that would be larger than the reader takes); the file then stays as it was.
std::optional<AppError> update_settings(const std::function<void(BackendSettings&)>& change,
                                        TokenWrite token = TokenWrite::KeepIfUnchanged);

// Records the result of a successful token check: the three account fields, nothing else (the
// token keeps its stored form). The reason when they could not be stored, as update_settings.
std::optional<AppError> record_account(const std::optional<std::string>& username,
                                       const std::optional<std::string>& email,
                                       int64_t verified_at);

}  // namespace brisel
