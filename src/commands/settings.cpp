#include "commands/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "commands/proxy_settings.h"
#include "commands/registration.h"
#include "support/atomic_file.h"
#include "support/env.h"
#include "support/json.h"
#include "support/log.h"
#include "support/small_file.h"
#include "support/text.h"
#include "support/utf8.h"

namespace brisel {

namespace {

constexpr const char* kTarget = "kelvorn_brisel_lib::commands::settings";

enum class FieldType { Text, Bool, Int };

struct FieldInfo {
  const char* file_key;
  FieldType type;
};

// The file's keys in their order.
constexpr size_t kFieldCount = 11;
constexpr size_t kTokenField = 7;
constexpr std::array<FieldInfo, kFieldCount> kFields{{
    {"download_dir", FieldType::Text},
    {"mirror_url", FieldType::Text},
    {"proxy_enabled", FieldType::Bool},
    {"proxy_http", FieldType::Text},
    {"proxy_https", FieldType::Text},
    {"proxy_socks", FieldType::Text},
    {"proxy_no_proxy", FieldType::Text},
    {"hf_token", FieldType::Text},
    {"hf_account_username", FieldType::Text},
    {"hf_account_email", FieldType::Text},
    {"hf_account_verified_at", FieldType::Int},
}};

// The text field at index `i` (not the token: its stored form is kept apart).
std::optional<std::string>* text_field(BackendSettings& s, size_t i) {
  switch (i) {
    case 0:
      return &s.download_dir;
    case 1:
      return &s.mirror_url;
    case 3:
      return &s.proxy_http;
    case 4:
      return &s.proxy_https;
    case 5:
      return &s.proxy_socks;
    case 6:
      return &s.proxy_no_proxy;
    case 8:
      return &s.hf_account_username;
    case 9:
      return &s.hf_account_email;
    default:
      return nullptr;
  }
}

// Reads the accepted forms with the JSON reader's event interface, so that duplicate keys,
// the nesting limit and exact number kinds can be checked without building a document.
class SettingsReader {
 public:
  using J = SortedJson;
  static constexpr int kMaxDepth = 128;

  bool null() { return scalar(Value{}); }
  bool boolean(bool b) {
    Value v;
    v.kind = Kind::Bool;
    v.b = b;
    return scalar(v);
  }
  bool number_integer(J::number_integer_t n) {
    Value v;
    v.kind = Kind::Int;
    v.i = n;
    return scalar(v);
  }
  bool number_unsigned(J::number_unsigned_t n) {
    Value v;
    if (n <= static_cast<uint64_t>(INT64_MAX)) {
      v.kind = Kind::Int;
      v.i = static_cast<int64_t>(n);
    } else {
      v.kind = Kind::Other;  // outside the signed 64-bit range
    }
    return scalar(v);
  }
  bool number_float(J::number_float_t, const J::string_t&) {
    Value v;
    v.kind = Kind::Other;
    return scalar(v);
  }
  bool string(J::string_t& s) {
    Value v;
    v.kind = Kind::String;
    v.s = &s;
    return scalar(v);
  }
  bool binary(J::binary_t&) { return fail(); }

  bool start_object(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }

  bool key(J::string_t& k) {
    if (depth_ != 1) return true;  // a key inside a skipped value
    if (!seen_.insert(k).second) return fail();
    field_ = -1;
    for (size_t i = 0; i < kFieldCount; ++i)
      if (k == kFields[i].file_key) field_ = static_cast<int>(i);
    return true;
  }

  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) {
    if (e.id == kNumberOverflow) overflow_ = Overflow{position, token};
    return fail();
  }

  // A number beyond the reader's floating-point range stopped the reading.
  struct Overflow {
    size_t end;  // byte offset just past the number
    std::string token;
  };
  static constexpr int kNumberOverflow = 406;
  const std::optional<Overflow>& overflow() const { return overflow_; }

  bool ok() const { return !failed_ && done_; }
  settings_text::Parsed& result() { return out_; }

 private:
  enum class Kind { Null, Bool, Int, String, Other };
  struct Value {
    Kind kind = Kind::Null;
    bool b = false;
    int64_t i = 0;
    const std::string* s = nullptr;
  };

  bool fail() {
    failed_ = true;
    return false;
  }

  // The field that a value at depth 1 lands in: -1 for a skipped member, -2 for an error.
  int slot() {
    if (!top_array_) return field_;
    if (index_ >= kFieldCount) return -2;
    return static_cast<int>(index_++);
  }

  bool open(bool object) {
    if (depth_ == 0) {
      top_array_ = !object;
    } else if (depth_ == 1) {
      if (slot() != -1) return fail();  // a container where a field's value belongs
    }
    if (++depth_ > kMaxDepth) return fail();
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 0) {
      if (top_array_ && index_ != kFieldCount) return fail();
      done_ = true;
    }
    return true;
  }

  bool scalar(const Value& v) {
    if (depth_ == 0) return fail();  // a bare string, number, boolean or null
    if (depth_ > 1) return true;     // inside a skipped value
    int f = slot();
    if (f == -2) return fail();
    if (f == -1 || v.kind == Kind::Null) return true;  // skipped member, or unset
    size_t i = static_cast<size_t>(f);
    switch (kFields[i].type) {
      case FieldType::Text:
        if (v.kind != Kind::String) return fail();
        if (i == kTokenField)
          out_.stored_token = *v.s;
        else
          *text_field(out_.settings, i) = *v.s;
        return true;
      case FieldType::Bool:
        if (v.kind != Kind::Bool) return fail();
        out_.settings.proxy_enabled = v.b;
        return true;
      case FieldType::Int:
        if (v.kind != Kind::Int) return fail();
        out_.settings.hf_account_verified_at = v.i;
        return true;
    }
    return fail();
  }

  settings_text::Parsed out_;
  std::set<std::string> seen_;
  int depth_ = 0;
  bool top_array_ = false;
  size_t index_ = 0;
  int field_ = -1;
  bool failed_ = false;
  bool done_ = false;
  std::optional<Overflow> overflow_;
};

std::string json_string(const std::string& s) {
  // Escapes exactly as the file requires: \" \\ \b \t \n \f \r, other controls as \u00xx
  // (lower-case hex), everything else as its UTF-8 bytes. Invalid UTF-8 cannot be written as
  // JSON text; such bytes become U+FFFD rather than making the whole file unreadable.
  return SortedJson(s).dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

// The file holds eleven short values; a FIFO, a device or a huge file in its place reads as no
// file (the default record) instead of hanging the start or filling memory.
constexpr size_t kMaxSettingsFileBytes = 256 * 1024;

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
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~ProcessLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets go of the lock
  }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

// ---- text form ----

namespace settings_text {

std::optional<Parsed> parse(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  // The JSON reader would skip a byte-order mark; the file format does not allow one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  // The JSON reader refuses numbers beyond the double range (1e400), which are valid JSON.
  // Such a number can only count as a fraction-or-exponent number: a wrong type for every
  // field, and nothing in a skipped value. So it is read again as 0.0, which counts the same.
  std::string patched;
  for (int attempt = 0; attempt < 64; ++attempt) {
    SettingsReader reader;
    bool parsed = SortedJson::sax_parse(text.begin(), text.end(), &reader,
                                        SortedJson::input_format_t::json, true, false);
    if (parsed && reader.ok()) return std::move(reader.result());
    const auto& overflow = reader.overflow();
    if (!overflow || overflow->end < overflow->token.size()) return std::nullopt;
    size_t begin = overflow->end - overflow->token.size();
    if (text.substr(begin, overflow->token.size()) != overflow->token) return std::nullopt;
    patched = std::string(text.substr(0, begin)) + "0.0" + std::string(text.substr(overflow->end));
    text = patched;
  }
  return std::nullopt;
}

std::string write(const BackendSettings& s, const std::optional<std::string>& stored_token) {
  auto text = [](const std::optional<std::string>& v) {
    return v ? json_string(*v) : std::string("null");
  };
  std::array<std::string, kFieldCount> values{
      text(s.download_dir),
      text(s.mirror_url),
      s.proxy_enabled ? (*s.proxy_enabled ? "true" : "false") : "null",
      text(s.proxy_http),
      text(s.proxy_https),
      text(s.proxy_socks),
      text(s.proxy_no_proxy),
      text(stored_token),
      text(s.hf_account_username),
      text(s.hf_account_email),
      s.hf_account_verified_at ? fmt::format("{}", *s.hf_account_verified_at) : "null",
  };
  std::string out = "{";
  for (size_t i = 0; i < kFieldCount; ++i) {
    out += fmt::format("\n  \"{}\": {}", kFields[i].file_key, values[i]);
    if (i + 1 < kFieldCount) out += ',';
  }
  out += "\n}";
  return out;
}

}  // namespace settings_text

// ---- the file ----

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

bool SettingsFile::write(const BackendSettings& settings,
                         const std::optional<std::string>& stored) const {
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  return !write_file_atomically(path_, settings_text::write(settings, stored));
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
  std::lock_guard lock(settings_mutex());
  ProcessLock across(path_);
  auto stored = protect(*protector_, settings.hf_token);
  return stored && write(settings, *stored);
}

bool SettingsFile::update(const std::function<void(BackendSettings&)>& change,
                          TokenWrite token) const {
  std::lock_guard lock(settings_mutex());
  ProcessLock across(path_);
  Loaded loaded = load_parsed();
  BackendSettings settings = loaded.settings;
  change(settings);
  if (token == TokenWrite::KeepIfUnchanged && settings.hf_token == loaded.settings.hf_token &&
      loaded.stored_token && secret::is_protected_form(*loaded.stored_token))
    return write(settings, loaded.stored_token);
  auto stored = protect(*protector_, settings.hf_token);
  return stored && write(settings, *stored);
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

void update_settings(const std::function<void(BackendSettings&)>& change, TokenWrite token) {
  (void)settings_file().update(change, token);
}

void record_account(const std::optional<std::string>& username,
                    const std::optional<std::string>& email, int64_t verified_at) {
  update_settings([&](BackendSettings& s) {
    s.hf_account_username = username;
    s.hf_account_email = email;
    s.hf_account_verified_at = verified_at;
  });
}

// ---- command rules ----

std::optional<int64_t> parse_setting_integer(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes a minus sign but not a plus sign.
  std::string_view number = text[0] == '+' ? digits : text;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

void apply_setting(BackendSettings& s, std::string_view key, const std::string& value) {
  auto set_or_unset = [&](std::optional<std::string>& field) {
    if (value.empty())
      field.reset();
    else
      field = value;
  };
  if (key == "downloadDir") {
    s.download_dir = value;
  } else if (key == "mirrorUrl") {
    s.mirror_url = value;
  } else if (key == "proxyEnabled") {
    s.proxy_enabled = value == "true";
  } else if (key == "proxyHttp") {
    set_or_unset(s.proxy_http);
  } else if (key == "proxyHttps") {
    set_or_unset(s.proxy_https);
  } else if (key == "proxySocks") {
    set_or_unset(s.proxy_socks);
  } else if (key == "proxyNoProxy") {
    set_or_unset(s.proxy_no_proxy);
  } else if (key == "hfToken") {
    if (value.empty()) {  // signing out
      s.hf_token.reset();
      s.hf_account_username.reset();
      s.hf_account_email.reset();
      s.hf_account_verified_at.reset();
    } else {
      s.hf_token = value;
    }
  } else if (key == "hfAccountUsername") {
    set_or_unset(s.hf_account_username);
  } else if (key == "hfAccountEmail") {
    set_or_unset(s.hf_account_email);
  } else if (key == "hfAccountVerifiedAt") {
    s.hf_account_verified_at = parse_setting_integer(value);
  }
}

std::optional<std::string> setting_value(const BackendSettings& s, std::string_view key) {
  if (key == "downloadDir") return s.download_dir;
  if (key == "mirrorUrl") return s.mirror_url;
  if (key == "proxyHttp") return s.proxy_http;
  if (key == "proxyHttps") return s.proxy_https;
  if (key == "proxySocks") return s.proxy_socks;
  if (key == "proxyNoProxy") return s.proxy_no_proxy;
  if (key == "hfToken") return s.hf_token;
  if (key == "hfAccountUsername") return s.hf_account_username;
  if (key == "hfAccountEmail") return s.hf_account_email;
  if (key == "proxyEnabled" && s.proxy_enabled)
    return std::string(*s.proxy_enabled ? "true" : "false");
  if (key == "hfAccountVerifiedAt" && s.hf_account_verified_at)
    return fmt::format("{}", *s.hf_account_verified_at);
  return std::nullopt;
}

// ---- commands ----

void register_settings_commands(Dispatcher& d) {
  d.add("set_setting", RunsOn::Dispatcher, [](Args& a, CommandContext& ctx) {
    std::string key, value;
    if (!a.text("key", key) || !a.text("value", value)) return a.failure();
    bool rebuild = key.rfind("proxy", 0) == 0;
    update_settings([&](BackendSettings& s) { apply_setting(s, key, value); },
                    key == "hfToken" ? TokenWrite::Rewrite : TokenWrite::KeepIfUnchanged);
    if (rebuild) apply_proxy_settings(ctx.runtime);
    return CommandResult::success();
  });
  d.add("get_setting", RunsOn::Dispatcher, [](Args& a, CommandContext&) {
    std::string key;
    if (!a.text("key", key)) return a.failure();
    // Read-only: the hub the process was configured with (HF_ENDPOINT), which the page names
    // in the links it shows and copies.
    if (key == "hubUrl") return CommandResult::success(Json(env::hub_base()));
    auto value = setting_value(load_settings(), key);
    return CommandResult::success(value ? Json(*value) : Json(nullptr));
  });
}

}  // namespace brisel
