// The native settings record and the one table of its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace brisel {

// What set_setting does with an empty value.
enum class EmptyValue {
  Stored,    // stored as given (a folder or mirror text; the switch reads it as false)
  Unsets,    // the field becomes unset
  SignsOut,  // the token and the three account fields become unset
};

// One row a field, in the order of the settings file: the member (whose name is the file's
// key), its value type, the key of set_setting and get_setting, and what an empty value does.
#define BRISEL_SETTINGS_FIELDS(X)                                  \
  X(download_dir, std::string, "downloadDir", Stored)              \
  X(mirror_url, std::string, "mirrorUrl", Stored)                  \
  X(proxy_enabled, bool, "proxyEnabled", Stored)                   \
  X(proxy_http, std::string, "proxyHttp", Unsets)                  \
  X(proxy_https, std::string, "proxyHttps", Unsets)                \
  X(proxy_socks, std::string, "proxySocks", Unsets)                \
  X(proxy_no_proxy, std::string, "proxyNoProxy", Unsets)           \
  X(hf_token, std::string, "hfToken", SignsOut)                    \
  X(hf_account_username, std::string, "hfAccountUsername", Unsets) \
  X(hf_account_email, std::string, "hfAccountEmail", Unsets)       \
  X(hf_account_verified_at, int64_t, "hfAccountVerifiedAt", Unsets)

// Every field optional (unset).
struct BackendSettings {
// No parentheses can wrap `member`: it is the name being declared.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define BRISEL_SETTINGS_MEMBER(member, type, key, empty) std::optional<type> member{};
  BRISEL_SETTINGS_FIELDS(BRISEL_SETTINGS_MEMBER)
#undef BRISEL_SETTINGS_MEMBER

  bool operator==(const BackendSettings&) const = default;
};

// A row of the table, for code that walks the fields.
template <class T>
struct SettingField {
  using value_type = T;
  size_t index;             // the place in the file
  const char* file_key;     // "download_dir"
  const char* command_key;  // "downloadDir"
  EmptyValue empty;
  std::optional<T> BackendSettings::*member;
};

// Calls f(field) for each row in the file's order.
template <class F>
constexpr void for_each_setting_field(F&& f) {
  size_t index = 0;
#define BRISEL_SETTINGS_VISIT(member, type, key, empty) \
  f(SettingField<type>{index++, #member, key, EmptyValue::empty, &BackendSettings::member});
  BRISEL_SETTINGS_FIELDS(BRISEL_SETTINGS_VISIT)
#undef BRISEL_SETTINGS_VISIT
}

inline constexpr size_t kSettingsFieldCount = [] {
  size_t n = 0;
  for_each_setting_field([&](const auto&) { ++n; });
  return n;
}();

// The token's stored form is protected: the file code keeps it apart from the record's text.
template <class T>
constexpr bool is_token_field(const SettingField<T>& f) {
  if constexpr (std::is_same_v<T, std::string>)
    return f.member == &BackendSettings::hf_token;
  else
    return false;
}

}  // namespace brisel
