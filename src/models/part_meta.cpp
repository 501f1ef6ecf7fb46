#include "models/part_meta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "models/download_task.h"
#include "support/atomic_file.h"
#include "support/json.h"
#include "support/json_read.h"
#include "support/small_file.h"
#include "support/utf8.h"

namespace brisel {

namespace fs = std::filesystem;

fs::path part_path_for(const fs::path& dir, std::string_view id) {
  return dir / (std::string(id) + ".part");
}

fs::path meta_path_for(const fs::path& dir, std::string_view id) {
  return dir / (std::string(id) + ".part.meta");
}

std::string part_meta_text(const PartMeta& m) {
  Json o = Json::object();
  o["schema_version"] = m.schema_version;
  o["downloaded_bytes"] = m.downloaded_bytes;
  o["total_size"] = m.total_size;
  o["final_path"] = m.final_path;
  o["part_path"] = m.part_path;
  o["sha256_expected"] = m.sha256_expected ? Json(*m.sha256_expected) : Json(nullptr);
  o["repo_id"] = m.repo_id;
  o["filename"] = m.filename;
  return o.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

// A streaming reader that reports failures as "<description> at line L column C".
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  struct Fail {
    JsonError e;
  };

  [[noreturn]] void fail_here(std::string what) {
    // The position of the character that stopped the reader (consumed-count at EOF).
    size_t col = pos_ < s_.size() ? col_ + 1 : col_;
    throw Fail{{std::move(what), line_, col}};
  }
  [[noreturn]] void fail_after(std::string what) { throw Fail{{std::move(what), line_, col_}}; }

  bool eof() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  void bump() {
    if (s_[pos_] == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
    ++pos_;
  }
  void skip_ws() {
    while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) bump();
  }
  // Skips whitespace and returns the next character, failing at EOF with `eof_text`.
  char next_token(const char* eof_text) {
    skip_ws();
    if (eof()) fail_here(eof_text);
    return peek();
  }

  std::string string() {
    bump();  // opening quote
    std::string out;
    for (;;) {
      if (eof()) fail_here("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        bump();
        return out;
      }
      if (c < 0x20) {
        bump();
        fail_after("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        bump();
        continue;
      }
      bump();
      if (eof()) fail_here("EOF while parsing a string");
      char e = peek();
      bump();
      if (char plain = json_escape_char(e)) {
        out += plain;
        continue;
      }
      switch (e) {
        case 'u': {
          uint32_t cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (eof()) fail_here("EOF while parsing a string");
            if (peek() != '\\') fail_here("unexpected end of hex escape");
            bump();
            if (eof()) fail_here("EOF while parsing a string");
            if (peek() != 'u') fail_here("unexpected end of hex escape");
            bump();
            uint32_t lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail_after("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            fail_after("lone leading surrogate in hex escape");
          }
          append_utf8(out, cp);
          break;
        }
        default:
          fail_after("invalid escape");
      }
    }
  }

  // A number token, classified: "integer `n`" (negative or not) or "floating point `x`".
  struct Number {
    bool negative = false;
    bool is_float = false;
    bool overflow = false;
    uint64_t magnitude = 0;
    std::string text;
  };
  Number number() {
    Number n;
    size_t start = pos_;
    if (peek() == '-') {
      n.negative = true;
      bump();
    }
    if (eof()) fail_here("EOF while parsing a value");
    if (!isdigit(peek())) fail_here("invalid number");
    if (peek() == '0') {
      bump();
      if (!eof() && isdigit(peek())) fail_here("invalid number");
    } else {
      while (!eof() && isdigit(peek())) bump();
    }
    if (!eof() && peek() == '.') {
      n.is_float = true;
      bump();
      if (eof()) fail_here("EOF while parsing a value");
      if (!isdigit(peek())) fail_here("invalid number");
      while (!eof() && isdigit(peek())) bump();
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      n.is_float = true;
      bump();
      if (!eof() && (peek() == '+' || peek() == '-')) bump();
      if (eof()) fail_here("EOF while parsing a value");
      if (!isdigit(peek())) fail_here("invalid number");
      while (!eof() && isdigit(peek())) bump();
    }
    n.text = std::string(s_.substr(start, pos_ - start));
    if (!n.is_float) {
      std::string_view digits = std::string_view(n.text).substr(n.negative ? 1 : 0);
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n.magnitude);
      if (r.ec != std::errc()) n.overflow = true;  // read as a float, like larger numbers
      // -0 and negatives below the signed 64-bit range are floating point, as in serde.
      if (n.negative && (n.magnitude == 0 || n.magnitude > (uint64_t(1) << 63))) n.overflow = true;
    }
    return n;
  }

  void literal(std::string_view word) {
    for (char c : word) {
      if (eof()) fail_here("EOF while parsing a value");
      if (peek() != c) fail_here("expected ident");
      bump();
    }
  }

  // What a value is, for type errors; consumes it.
  std::string describe_and_skip() {
    char c = peek();
    if (c == '"')
      return fmt::format("string {}",
                         Json(string()).dump(-1, ' ', false, Json::error_handler_t::replace));
    if (c == 't') return literal("true"), "boolean `true`";
    if (c == 'f') return literal("false"), "boolean `false`";
    if (c == 'n') return literal("null"), "null";
    // Containers are reported before their opening bracket, as serde does.
    if (c == '[') return "sequence";
    if (c == '{') return "map";
    if (c == '-' || isdigit(c)) return number_description(number());
    fail_here("expected value");
  }

  static std::string float_text(const std::string& token) {
    double d = std::strtod(token.c_str(), nullptr);
    if (d == 0) return std::signbit(d) ? "-0" : "0";
    if (std::isfinite(d) && std::fabs(d) < 1e21 && d == std::trunc(d)) {
      // Shortest digits that read back, padded with zeros, e.g. 18446744073709552000.
      std::string shortest;
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
      shortest.assign(buf, r.ptr);
      auto e = shortest.find('e');
      std::string mant = shortest.substr(0, e);
      int exp = std::stoi(shortest.substr(e + 1));
      bool neg = mant[0] == '-';
      if (neg) mant.erase(0, 1);
      std::string digits;
      for (char ch : mant)
        if (ch != '.') digits += ch;
      while (static_cast<int>(digits.size()) < exp + 1) digits += '0';
      return (neg ? "-" : "") + digits.substr(0, static_cast<size_t>(exp) + 1);
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
  }

  static std::string number_description(const Number& n) {
    if (n.is_float || n.overflow) return fmt::format("floating point `{}`", float_text(n.text));
    return fmt::format("integer `{}{}`", n.negative ? "-" : "", n.magnitude);
  }

  // Skips any value with an explicit stack, so deep nesting cannot exhaust the call stack.
  void skip_value() {
    std::string stack;  // '}' or ']' per open container
    for (;;) {
      char c = next_token("EOF while parsing a value");
      // The record is depth 1: a skipped value may open 127 more levels, as the other readers
      // of this program allow.
      if ((c == '{' || c == '[') && stack.size() + 2 > kMaxJsonDepth)
        fail_here("recursion limit exceeded");
      if (c == '"') {
        string();
      } else if (c == '{') {
        bump();
        if (next_token("EOF while parsing an object") == '}') {
          bump();
        } else {
          if (next_token("EOF while parsing an object") != '"') fail_here("key must be a string");
          string();
          if (next_token("EOF while parsing an object") != ':') fail_here("expected `:`");
          bump();
          stack += '}';
          continue;
        }
      } else if (c == '[') {
        bump();
        if (next_token("EOF while parsing a list") == ']') {
          bump();
        } else {
          stack += ']';
          continue;
        }
      } else if (c == 't') {
        literal("true");
      } else if (c == 'f') {
        literal("false");
      } else if (c == 'n') {
        literal("null");
      } else if (c == '-' || isdigit(c)) {
        number();
      } else {
        fail_here("expected value");
      }
      // After a value: close containers or move to the next element.
      for (;;) {
        if (stack.empty()) return;
        char close = stack.back();
        char d =
            next_token(close == '}' ? "EOF while parsing an object" : "EOF while parsing a list");
        if (d == close) {
          bump();
          stack.pop_back();
          continue;
        }
        if (d != ',') {
          bump();
          fail_after(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
        }
        bump();
        if (close == '}') {
          if (next_token("EOF while parsing a value") != '"') fail_here("key must be a string");
          string();
          if (next_token("EOF while parsing an object") != ':') fail_here("expected `:`");
          bump();
        }
        break;
      }
    }
  }

  uint64_t unsigned_value(uint64_t max, const char* expected) {
    char c = next_token("EOF while parsing a value");
    if (c == '-' || isdigit(c)) {
      Number n = number();
      if (n.is_float || n.overflow)
        fail_after(fmt::format("invalid type: {}, expected {}", number_description(n), expected));
      if (n.negative && n.magnitude != 0)
        fail_after(fmt::format("invalid value: {}, expected {}", number_description(n), expected));
      if (n.magnitude > max)
        fail_after(fmt::format("invalid value: {}, expected {}", number_description(n), expected));
      return n.magnitude;
    }
    std::string what = describe_and_skip();
    fail_after(fmt::format("invalid type: {}, expected {}", what, expected));
  }

  std::string text_value() {
    char c = next_token("EOF while parsing a value");
    if (c == '"') return string();
    std::string what = describe_and_skip();
    fail_after(fmt::format("invalid type: {}, expected a string", what));
  }

  std::optional<std::string> optional_text_value() {
    char c = next_token("EOF while parsing a value");
    if (c == 'n') {
      literal("null");
      return std::nullopt;
    }
    return text_value();
  }

 private:
  static bool isdigit(char c) { return c >= '0' && c <= '9'; }
  uint32_t hex4() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (eof()) fail_here("EOF while parsing a string");
      char c = peek();
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) fail_here("invalid escape");
      v = v * 16 + static_cast<uint32_t>(d);
      bump();
    }
    return v;
  }
  std::string_view s_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t col_ = 0;
};

constexpr const char* kFields[8] = {"schema_version", "downloaded_bytes", "total_size",
                                    "final_path",     "part_path",        "sha256_expected",
                                    "repo_id",        "filename"};

void read_field(Reader& r, int index, PartMeta& m) {
  switch (index) {
    case 0:
      m.schema_version = static_cast<uint32_t>(r.unsigned_value(UINT32_MAX, "u32"));
      break;
    case 1:
      m.downloaded_bytes = r.unsigned_value(UINT64_MAX, "u64");
      break;
    case 2:
      m.total_size = r.unsigned_value(UINT64_MAX, "u64");
      break;
    case 3:
      m.final_path = r.text_value();
      break;
    case 4:
      m.part_path = r.text_value();
      break;
    case 5:
      m.sha256_expected = r.optional_text_value();
      break;
    case 6:
      m.repo_id = r.text_value();
      break;
    case 7:
      m.filename = r.text_value();
      break;
  }
}

PartMeta read_object(Reader& r) {
  PartMeta m;
  bool seen[8] = {};
  r.bump();  // '{'
  if (r.next_token("EOF while parsing an object") == '}') {
    r.bump();
  } else {
    for (;;) {
      if (r.next_token("EOF while parsing an object") != '"') r.fail_here("key must be a string");
      std::string key = r.string();
      int index = -1;
      for (int i = 0; i < 8; ++i)
        if (key == kFields[i]) index = i;
      r.skip_ws();
      if (index >= 0 && seen[index])
        r.fail_after(fmt::format("duplicate field `{}`", kFields[index]));
      if (r.next_token("EOF while parsing an object") != ':') r.fail_here("expected `:`");
      r.bump();
      if (index < 0) {
        r.skip_value();
      } else {
        seen[index] = true;
        read_field(r, index, m);
      }
      char d = r.next_token("EOF while parsing an object");
      if (d == '}') {
        r.bump();
        break;
      }
      r.bump();
      if (d != ',') r.fail_after("expected `,` or `}`");
      if (r.next_token("EOF while parsing a value") == '}') r.fail_here("trailing comma");
    }
  }
  for (int i = 0; i < 8; ++i)
    if (!seen[i] && i != 5) r.fail_after(fmt::format("missing field `{}`", kFields[i]));
  return m;
}

PartMeta read_array(Reader& r) {
  PartMeta m;
  r.bump();  // '['
  int count = 0;
  if (r.next_token("EOF while parsing a list") == ']') {
    r.bump();
  } else {
    for (;;) {
      read_field(r, count, m);
      ++count;
      char d = r.next_token("EOF while parsing a list");
      if (d == ']') {
        r.bump();
        break;
      }
      if (d != ',') {
        if (count == 8) r.fail_here("trailing characters");
        r.bump();
        r.fail_after("expected `,` or `]`");
      }
      r.bump();
      if (r.next_token("EOF while parsing a value") == ']') r.fail_here("trailing comma");
      if (count == 8) r.fail_here("trailing characters");
    }
  }
  if (count < 8)
    r.fail_after(fmt::format("invalid length {}, expected struct PartMeta with 8 elements", count));
  return m;
}

}  // namespace

Expected<PartMeta, JsonError> parse_part_meta(std::string_view text) {
  Reader r(text);
  try {
    char c = r.next_token("EOF while parsing a value");
    PartMeta m;
    if (c == '{') {
      m = read_object(r);
    } else if (c == '[') {
      m = read_array(r);
    } else {
      if (!(c == '"' || c == 't' || c == 'f' || c == 'n' || c == '-' || (c >= '0' && c <= '9')))
        r.fail_here("expected value");
      std::string what = r.describe_and_skip();
      r.fail_after(fmt::format("invalid type: {}, expected struct PartMeta", what));
    }
    r.skip_ws();
    if (!r.eof()) r.fail_here("trailing characters");
    return m;
  } catch (Reader::Fail& f) {
    return unexpected(std::move(f.e));
  }
}

Expected<std::string, AppError> read_text_file(const fs::path& path) {
  auto text = read_small_file(path, kMaxSideFileBytes);
  if (!text) return unexpected(AppError::io(std::move(text).error()));
  if (!is_valid_utf8(*text)) return unexpected(AppError::io("stream did not contain valid UTF-8"));
  return std::move(*text);
}

Expected<void, AppError> save_part_meta(const fs::path& dir, std::string_view id,
                                        const PartMeta& meta) {
  // Through a temporary file and a rename: a crash mid-write must not leave a truncated side
  // file, which would lose the resumable download. No flush to disk: the partial data it
  // describes is not flushed either, and a flush per file would slow large batches and pauses.
  if (auto ec = write_file_atomically(meta_path_for(dir, id), part_meta_text(meta),
                                      Durability::RenameOnly))
    return unexpected(io_app_error(ec));
  return {};
}

Expected<std::optional<PartMeta>, AppError> load_part_meta(const fs::path& dir,
                                                           std::string_view id) {
  auto path = meta_path_for(dir, id);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::optional<PartMeta>{};
  auto text = read_text_file(path);
  if (!text) return unexpected(std::move(text).error());
  auto meta = parse_part_meta(*text);
  if (!meta) return unexpected(json_app_error(meta.error()));
  if (meta->schema_version != 1) return std::optional<PartMeta>{};
  return std::optional<PartMeta>(std::move(*meta));
}

Expected<void, AppError> remove_part_files(const fs::path& dir, std::string_view id) {
  for (const auto& path : {meta_path_for(dir, id), part_path_for(dir, id)}) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;  // the usual cases, at once
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;  // absent or unreadable counts as absent
    std::error_code ec;
    if (!fs::remove(path, ec) && ec) return unexpected(io_app_error(ec));
  }
  return {};
}

}  // namespace brisel
