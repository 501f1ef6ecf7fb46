/*
 * Works on path text alone: components splits it into spans, skipping separators and "." parts,
 * and parent and file_name read their answer off those spans, while join and extension scan the
 * text directly.
 */
#include "files/path_text.h"

#include <vector>

namespace brisel::path_text {

namespace {
struct Span {
  size_t start, len;
};

// Components as the platform's path type sees them: empty parts and "." dropped, except a
// leading "." of a relative path.
std::vector<Span> components(std::string_view p) {
  std::vector<Span> out;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    if (j > i) {
      std::string_view part = p.substr(i, j - i);
      // A leading "." stays: "./a" gives "." and "a", so its parent is "."; "a/./b" gives "a" and
      // "b".
      if (part != "." || i == 0) out.push_back({i, j - i});
    }
    i = j;
  }
  return out;
}
}  // namespace

std::optional<std::string> parent(std::string_view path) {
  auto comps = components(path);
  if (comps.empty()) return std::nullopt;  // "" or the root alone
  if (comps.size() == 1) {
    // One component: "/a" has the parent "/", and "a" has the empty path.
    if (!path.empty() && path[0] == '/') return std::string("/");
    return std::string();
  }
  const Span& prev = comps[comps.size() - 2];
  // Cut after the second-to-last component, which drops separators and "." parts after it:
  // "/a//b/" gives "/a".
  return std::string(path.substr(0, prev.start + prev.len));
}

std::optional<std::string> file_name(std::string_view path) {
  auto comps = components(path);
  if (comps.empty()) return std::nullopt;
  std::string_view last = path.substr(comps.back().start, comps.back().len);
  if (last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::string join(std::string_view base, std::string_view rest) {
  if (!rest.empty() && rest[0] == '/') return std::string(rest);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out += '/';
  out += rest;
  return out;
}

std::optional<std::string_view> extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  // A leading dot is no extension (".bashrc"); "a." gives an empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace brisel::path_text
