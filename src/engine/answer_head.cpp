/*
 * Reads what a transfer relies on in an answer's head: content lengths, whether a 206 covers
 * exactly the rest of the file, and the ETag or Last-Modified that names the file's version. Each
 * header value passes clean_value first. file_validator picks the value kept with partial bytes,
 * if_range_value derives a resume's If-Range from it, and names_version_kept checks a later answer
 * against it.
 */
#include "engine/answer_head.h"

#include <charconv>
#include <string_view>

#include <fmt/format.h>

namespace brisel::engine {

std::optional<uint64_t> parse_content_length(const std::string& v) {
  std::string_view s = v;
  // A lone "+" leaves nothing and is rejected just below.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // Signs, spaces and other non-digits are refused here, so from_chars can only fail on overflow,
  // e.g. twenty nines.
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t out = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return out;
}

std::optional<std::string> partial_answer_fault(const net::ResponseHead& head, bool ranged,
                                                uint64_t offset, uint64_t total) {
  // A 206 arrived though no range was asked for.
  if (!ranged) return std::string("a partial answer (206) to a request without a range");
  auto value = head.headers.get("Content-Range");
  if (!value) return std::string("a partial answer (206) without Content-Range");
  const std::string text(*value);
  // For total 0 the message shows 0-0/0 instead of a wrapped last byte.
  auto bad = [&] {
    return fmt::format("Content-Range \"{}\" is not bytes {}-{}/{}", text, offset,
                       total == 0 ? 0 : total - 1, total);
  };
  std::string_view s = text;
  constexpr std::string_view kUnit = "bytes ";
  // The unit must be exactly "bytes " in lower case.
  if (s.substr(0, kUnit.size()) != kUnit) return bad();
  s.remove_prefix(kUnit.size());
  auto dash = s.find('-'), slash = s.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return bad();
  auto first = parse_content_length(std::string(s.substr(0, dash)));
  auto last = parse_content_length(std::string(s.substr(dash + 1, slash - dash - 1)));
  const std::string_view size_text = s.substr(slash + 1);
  std::optional<uint64_t> size;
  // "*" means the size is not given and is accepted; any other size must be digits.
  if (size_text != "*" && !(size = parse_content_length(std::string(size_text)))) return bad();
  if (!first || !last || *first != offset || *last < *first || *last != total - 1 ||
      (size && *size != total))
    return bad();
  // Content-Length is optional here; when present it must equal last - first + 1, 900 in that
  // example.
  if (auto cl = head.headers.get("Content-Length")) {
    auto len = parse_content_length(std::string(*cl));
    if (!len || *len != *last - *first + 1)
      return fmt::format("Content-Length {} does not match Content-Range \"{}\"", *cl, text);
  }
  return std::nullopt;
}

namespace {

// A header's value fit to be sent back and kept in a side file: trimmed, of printable ASCII
// (spaces inside allowed), not empty and short.
std::optional<std::string> clean_value(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  std::string_view s = *v;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  constexpr size_t kMaxValue = 1024;
  // The 1024-character limit applies after trimming.
  if (s.empty() || s.size() > kMaxValue) return std::nullopt;
  for (char c : s)
    if (c < 0x20 || c > 0x7e) return std::nullopt;
  return std::string(s);
}

}  // namespace

namespace {

bool is_weak_tag(std::string_view v) {
  // The prefix is case-sensitive, so "w/" does not mark a tag as weak.
  return v.starts_with("W/");
}

// An entity tag's quoted text, without "W/": what the weak comparison compares.
std::string_view quoted_tag(std::string_view tag) {
  if (is_weak_tag(tag)) tag.remove_prefix(2);
  return tag;
}

bool is_entity_tag(std::string_view v) {
  std::string_view quoted = quoted_tag(v);
  // An empty quoted tag, "", still counts.
  return quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"';
}

}  // namespace

std::optional<std::string> entity_tag(const net::ResponseHead& head) {
  auto etag = clean_value(head.headers.get("ETag"));
  // An ETag without quotes is discarded, and file_validator then falls back to Last-Modified.
  if (!etag || !is_entity_tag(*etag)) return std::nullopt;
  return etag;
}

std::optional<std::string> file_validator(const net::ResponseHead& head) {
  if (auto etag = entity_tag(head)) return etag;
  // The date is not parsed; it is kept as text and compared as text.
  return clean_value(head.headers.get("Last-Modified"));
}

std::optional<std::string> if_range_value(const std::optional<std::string>& validator) {
  // A weak tag yields no If-Range, so the resume goes out unconditional.
  if (!validator || is_weak_tag(*validator)) return std::nullopt;
  return validator;
}

bool names_version_kept(const std::string& kept, const net::ResponseHead& head) {
  if (is_entity_tag(kept)) {
    auto now = entity_tag(head);
    if (!now) return false;
    // A strong tag kept matches only the identical strong tag: W/"x" does not match "x".
    if (!is_weak_tag(kept)) return *now == kept;
    // A weak tag kept matches the same quoted text, weak or strong.
    return quoted_tag(*now) == quoted_tag(kept);
  }
  // Any kept value that is not a tag is taken as a Last-Modified date and must match it exactly.
  auto now = clean_value(head.headers.get("Last-Modified"));
  return now && *now == kept;
}

}  // namespace brisel::engine
