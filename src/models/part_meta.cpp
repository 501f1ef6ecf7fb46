/*
 * Names, writes, reads and removes the side file kept beside a partial download. A record is
 * written in two forms with the same key order: pretty JSON through the Json library for the file
 * itself, and a hand-built compact line for journals. Reading goes through a JsonCursor:
 * read_record picks the object or array form, and both feed read_field by field index, giving
 * typed errors and checking for duplicate and missing fields. load_part_meta runs stat,
 * read_text_file (size cap and UTF-8 check), parse_part_meta and a schema check in that order.
 * save_part_meta writes through write_side_file, so a SideFileLock this process holds stays on the
 * new file.
 */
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

#include "base/utf8.h"
#include "files/small_file.h"
#include "json/json.h"
#include "json/json_read.h"
#include "json/json_write.h"
#include "models/download_task.h"
#include "models/side_file_lock.h"
#include "models/side_file_names.h"

namespace brisel {

namespace fs = std::filesystem;

fs::path part_path_for(const fs::path& dir, std::string_view id) {
  // The suffix is appended to the temporary string in place, so dir "/d" and id "t1" give
  // "/d/t1.part".
  return dir / (std::string(id) += kPartSuffix);
}

fs::path meta_path_for(const fs::path& dir, std::string_view id) {
  return dir / (std::string(id) += kSideFileSuffix);
}

std::string part_meta_text(const PartMeta& m) {
  Json o = Json::object();
  o["schema_version"] = m.schema_version;
  o["downloaded_bytes"] = m.downloaded_bytes;
  o["total_size"] = m.total_size;
  o["final_path"] = m.final_path;
  o["part_path"] = m.part_path;
  // sha256_expected is written even when unset, as null, while validator below is written only
  // when set.
  o["sha256_expected"] = m.sha256_expected ? Json(*m.sha256_expected) : Json(nullptr);
  o["repo_id"] = m.repo_id;
  o["filename"] = m.filename;
  if (m.validator) o["validator"] = *m.validator;
  // Two-space indent and no ASCII escaping; invalid UTF-8 in a path is replaced rather than making
  // dump throw.
  return o.dump(2, ' ', false, Json::error_handler_t::replace);
}

void append_part_meta_line(std::string& out, const PartMeta& m) {
  out += "{\"schema_version\":";
  out += std::to_string(m.schema_version);
  out += ",\"downloaded_bytes\":";
  out += std::to_string(m.downloaded_bytes);
  out += ",\"total_size\":";
  out += std::to_string(m.total_size);
  out += ",\"final_path\":";
  append_json_string(out, m.final_path);
  out += ",\"part_path\":";
  append_json_string(out, m.part_path);
  out += ",\"sha256_expected\":";
  // Matches part_meta_text: an unset digest becomes the literal null, never an absent key.
  if (m.sha256_expected)
    append_json_string(out, *m.sha256_expected);
  else
    out += "null";
  out += ",\"repo_id\":";
  append_json_string(out, m.repo_id);
  out += ",\"filename\":";
  append_json_string(out, m.filename);
  if (m.validator) {
    out += ",\"validator\":";
    append_json_string(out, *m.validator);
  }
  out += '}';
}

namespace {

// The record is read straight into its fields, so that each error names the field's expected
// type and stops where the offending value ends, and every key of the record may come once.

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// A floating-point number as the error texts show it: an integral value in all its digits
// (18446744073709552000), others in their shortest form.
std::string float_text(std::string_view token) {
  // `token` is the number's own text, read again here as a double.
  double d = std::strtod(std::string(token).c_str(), nullptr);
  // Zero keeps its sign, so "-0.0" shows as "-0".
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  // Example: 1.8446744073709552e19 gives scientific "1.8446744073709552e+19", so the digits are
  // "18446744073709552" and exp is 19. Padding to 20 digits gives "18446744073709552000".
  if (std::isfinite(d) && std::fabs(d) < 1e21 && d == std::trunc(d)) {
    // Shortest digits that read back, padded with zeros.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string shortest(buf, r.ptr);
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
  // A value that is not integral, or is 1e21 or more, takes the shortest form that reads back: 0.5
  // gives "0.5" and 1e21 gives "1e+21".
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// "integer `n`" for an integer that fits 64 bits (-0 aside), else "floating point `x`".
std::string number_description(const Json& n, std::string_view token) {
  if (n.is_number_unsigned()) return fmt::format("integer `{}`", n.get<uint64_t>());
  // A zero held as a signed integer goes to float_text instead, so the sign in its token shows.
  if (n.is_number_integer() && n.get<int64_t>() != 0)
    return fmt::format("integer `{}`", n.get<int64_t>());
  return fmt::format("floating point `{}`", float_text(token));
}

// What the next value is, for type errors; a scalar is consumed, a container is named before
// its opening bracket.
bool describe(JsonCursor& c, std::string& what) {
  int ch = c.next();
  if (ch == '[') return what = "sequence", true;
  if (ch == '{') return what = "map", true;
  // The offset is taken after the peek and before the value, so the slice below is exactly the
  // scalar's text.
  const size_t start = c.offset();
  Json v;
  if (!c.value(v, 1)) return false;
  if (v.is_string())
    what = "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
  else if (v.is_boolean())
    what = v.get<bool>() ? "boolean `true`" : "boolean `false`";
  else if (v.is_null())
    what = "null";
  else
    what = number_description(v, c.text().substr(start, c.offset() - start));
  return true;
}

bool wrong_type(JsonCursor& c, const char* expected) {
  std::string what;
  if (!describe(c, what)) return false;
  // The error is placed after the value that describe consumed.
  return c.fail_after(fmt::format("invalid type: {}, expected {}", what, expected));
}

bool unsigned_value(JsonCursor& c, uint64_t max, const char* expected, uint64_t& out) {
  int ch = c.next();
  // Only '-' or a digit can start a number; anything else, a string or null for example, is
  // reported as a wrong type.
  if (ch != '-' && !is_digit(ch)) return wrong_type(c, expected);
  const size_t start = c.offset();
  Json n;
  if (!c.value(n, 1)) return false;
  std::string_view token = c.text().substr(start, c.offset() - start);
  // Example with max UINT32_MAX: 4294967296 fails as "invalid value: integer `4294967296`,
  // expected u32", -1 as "invalid value: integer `-1`", and 1.5 as "invalid type: floating point
  // `1.5`".
  if (n.is_number_unsigned() && n.get<uint64_t>() <= max) {
    out = n.get<uint64_t>();
    return true;
  }
  const bool integer = n.is_number_unsigned() || (n.is_number_integer() && n.get<int64_t>() != 0);
  return c.fail_after(fmt::format("invalid {}: {}, expected {}", integer ? "value" : "type",
                                  number_description(n, token), expected));
}

bool text_value(JsonCursor& c, std::string& out) {
  if (c.next() != '"') return wrong_type(c, "a string");
  return c.string(out);
}

bool optional_text_value(JsonCursor& c, std::optional<std::string>& out) {
  if (c.next() == 'n') {
    Json null;  // only null starts with n
    out.reset();
    // This consumes the null literal; any other word starting with n fails inside value.
    return c.value(null, 1);
  }
  // The optional is engaged before reading, so the string is read straight into it.
  out.emplace();
  return text_value(c, *out);
}

// The array form holds the first eight, in this order; the object form may add the rest.
constexpr int kArrayFields = 8;
constexpr int kFieldCount = 9;
constexpr const char* kFields[kFieldCount] = {
    "schema_version",  "downloaded_bytes", "total_size", "final_path", "part_path",
    "sha256_expected", "repo_id",          "filename",   "validator"};

// Fields a record may leave out.
bool optional_field(int index) {
  // Indices 5 and 8 are sha256_expected and validator; when left out they keep the empty default
  // of a new PartMeta.
  return index == 5 || index == 8;
}

// The index follows kFields order. The default case is only index 8, which the array form never
// reaches because it stops after eight elements.
bool read_field(JsonCursor& c, int index, PartMeta& m) {
  switch (index) {
    case 0: {
      uint64_t v = 0;
      if (!unsigned_value(c, UINT32_MAX, "u32", v)) return false;
      m.schema_version = static_cast<uint32_t>(v);
      return true;
    }
    case 1:
      return unsigned_value(c, UINT64_MAX, "u64", m.downloaded_bytes);
    case 2:
      return unsigned_value(c, UINT64_MAX, "u64", m.total_size);
    case 3:
      return text_value(c, m.final_path);
    case 4:
      return text_value(c, m.part_path);
    case 5:
      return optional_text_value(c, m.sha256_expected);
    case 6:
      return text_value(c, m.repo_id);
    case 7:
      return text_value(c, m.filename);
    default:
      return optional_text_value(c, m.validator);
  }
}

// The record is depth 1: a value skipped in it may open 127 more levels, as the other readers
// of this program allow.
bool read_object(JsonCursor& c, PartMeta& m) {
  // Marks each known key read, for the duplicate check and, at the end, the missing-field check.
  bool seen[kFieldCount] = {};
  c.bump();  // '{'
  int ch = c.next();
  if (ch == -1) return c.fail("EOF while parsing an object");
  if (ch == '}') {
    c.bump();
  } else {
    for (;;) {
      ch = c.next();
      if (ch == -1) return c.fail("EOF while parsing an object");
      if (ch != '"') return c.fail("key must be a string");
      std::string key;
      if (!c.string(key)) return false;
      int index = -1;
      for (int i = 0; i < kFieldCount; ++i)
        if (key == kFields[i]) index = i;
      ch = c.next();
      // The duplicate is reported after the key, before its colon is checked.
      if (index >= 0 && seen[index])
        return c.fail_after(fmt::format("duplicate field `{}`", kFields[index]));
      if (ch == -1) return c.fail("EOF while parsing an object");
      if (ch != ':') return c.fail("expected `:`");
      c.bump();
      if (index < 0) {
        Json skipped;
        if (!c.value(skipped, 1)) return false;
      } else {
        seen[index] = true;
        if (!read_field(c, index, m)) return false;
      }
      ch = c.next();
      if (ch == -1) return c.fail("EOF while parsing an object");
      // The ',' or '}' is consumed first, so an error on any other character is placed after it.
      c.bump();
      if (ch == '}') break;
      if (ch != ',') return c.fail_after("expected `,` or `}`");
      ch = c.next();
      if (ch == -1) return c.fail("EOF while parsing a value");
      // "{\"a\":1,}" is rejected here.
      if (ch == '}') return c.fail("trailing comma");
    }
  }
  // Required fields are checked in kFields order, so "{}" fails with "missing field
  // `schema_version`".
  for (int i = 0; i < kFieldCount; ++i)
    if (!seen[i] && !optional_field(i))
      return c.fail_after(fmt::format("missing field `{}`", kFields[i]));
  return true;
}

bool read_array(JsonCursor& c, PartMeta& m) {
  c.bump();  // '['
  int count = 0;
  int ch = c.next();
  if (ch == -1) return c.fail("EOF while parsing a list");
  if (ch == ']') {
    c.bump();
  } else {
    for (;;) {
      // Elements are taken by position: element k fills field k.
      if (!read_field(c, count, m)) return false;
      ++count;
      ch = c.next();
      if (ch == -1) return c.fail("EOF while parsing a list");
      if (ch == ']') {
        c.bump();
        break;
      }
      if (ch != ',') {
        // After the eighth element anything but ']' counts as trailing characters; before it, a
        // missing comma is reported as expected `,` or `]`.
        if (count == kArrayFields) return c.fail("trailing characters");
        c.bump();
        return c.fail_after("expected `,` or `]`");
      }
      c.bump();
      ch = c.next();
      if (ch == -1) return c.fail("EOF while parsing a value");
      if (ch == ']') return c.fail("trailing comma");
      // A ninth element after a comma is rejected before it is read.
      if (count == kArrayFields) return c.fail("trailing characters");
    }
  }
  // "[1,0,0]" fails as "invalid length 3, expected struct PartMeta with 8 elements".
  if (count < kArrayFields)
    return c.fail_after(
        fmt::format("invalid length {}, expected struct PartMeta with 8 elements", count));
  return true;
}

bool read_record(JsonCursor& c, PartMeta& m) {
  int ch = c.next();
  if (ch == -1) return c.fail("EOF while parsing a value");
  // Any other first character gives "invalid type: …, expected struct PartMeta".
  if (ch == '{'   ? !read_object(c, m)
      : ch == '[' ? !read_array(c, m)
                  : !wrong_type(c, "struct PartMeta"))
    return false;
  // The record must be the last thing in the text.
  if (c.next() != -1) return c.fail("trailing characters");
  return true;
}

}  // namespace

Expected<PartMeta, JsonError> parse_part_meta(std::string_view text) {
  JsonCursor c(text);
  PartMeta m;
  // On failure the partly filled record is dropped; the cursor's error carries the position.
  if (!read_record(c, m)) return unexpected(c.error());
  return m;
}

Expected<std::string, AppError> read_text_file(const fs::path& path) {
  auto text = read_small_file(path, kMaxSideFileBytes);
  if (!text) return unexpected(AppError::io(std::move(text).error()));
  // Side files are read only as UTF-8 text; other bytes are an Io error, not a parse error.
  if (!is_valid_utf8(*text)) return unexpected(AppError::io("stream did not contain valid UTF-8"));
  return std::move(*text);
}

Expected<void, AppError> save_part_meta(const fs::path& dir, std::string_view id,
                                        const PartMeta& meta) {
  // Through a temporary file and a rename: a crash mid-write must not leave a truncated side
  // file, which would lose the resumable download. No flush to disk: the partial data it
  // describes is not flushed either, and a flush per file would slow large batches and pauses.
  // A lock on the side file stays on it (side_file_lock.h).
  if (auto ec = write_side_file(meta_path_for(dir, id), part_meta_text(meta)))
    return unexpected(io_error_to_text(ec));
  return {};
}

Expected<std::optional<PartMeta>, AppError> load_part_meta(const fs::path& dir,
                                                           std::string_view id) {
  auto path = meta_path_for(dir, id);
  struct stat st;
  // A stat failure of any kind, not only a missing file, reads as no side file.
  if (::stat(path.c_str(), &st) != 0) return std::optional<PartMeta>{};
  auto text = read_text_file(path);
  // Unlike absence, a file that cannot be read or parsed is an error.
  if (!text) return unexpected(std::move(text).error());
  auto meta = parse_part_meta(*text);
  if (!meta) return unexpected(json_error_to_text(meta.error()));
  // The schema is checked only after a successful parse, so a malformed file is an error whatever
  // its version.
  if (meta->schema_version != 1) return std::optional<PartMeta>{};
  return std::optional<PartMeta>(std::move(*meta));
}

Expected<void, AppError> remove_part_files(const fs::path& dir, std::string_view id) {
  // The side file goes first, then the partial file.
  for (const auto& path : {meta_path_for(dir, id), part_path_for(dir, id)}) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;  // the usual cases, at once
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;  // absent or unreadable counts as absent
    std::error_code ec;
    // Reached when unlink failed for another reason and the path still stats; fs::remove tries
    // again, and only its error is returned.
    if (!fs::remove(path, ec) && ec) return unexpected(io_error_to_text(ec));
  }
  return {};
}

}  // namespace brisel
