#include "files/mount_table.h"

#include <fstream>

namespace brisel {

namespace {

bool octal(char c) {
  return c >= '0' && c <= '7';
}

std::string unescaped(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                               (field[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

// The next field separated by spaces, taken off the front of `rest`.
std::string_view next_field(std::string_view& rest) {
  const size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const size_t end = rest.find(' ');
  std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return field;
}

// Whether `path` is `point` or lies below it.
bool under(const std::string& path, const std::string& point) {
  if (point == "/") return !path.empty() && path.front() == '/';
  return path.compare(0, point.size(), point) == 0 &&
         (path.size() == point.size() || path[point.size()] == '/');
}

}  // namespace

std::optional<MountEntry> read_mount_line(std::string_view line) {
  // id parent major:minor root point options [optional...] - type source super-options
  std::string_view rest = line;
  std::string_view f[5];
  for (auto& field : f) {
    field = next_field(rest);
    if (field.empty()) return std::nullopt;
  }
  // The optional fields end at a field of its own, "-" (no field holds a raw space).
  for (std::string_view field = next_field(rest); field != "-"; field = next_field(rest))
    if (field.empty()) return std::nullopt;
  const std::string_view type = next_field(rest);
  if (type.empty()) return std::nullopt;
  return MountEntry{std::string(f[2]), unescaped(f[3]), unescaped(f[4]), unescaped(type)};
}

std::vector<MountEntry> read_mount_table() {
  std::vector<MountEntry> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line))
    if (auto m = read_mount_line(line)) mounts.push_back(std::move(*m));
  return mounts;
}

const MountEntry* mount_of(const std::vector<MountEntry>& mounts, const std::string& real) {
  const MountEntry* best = nullptr;
  for (const MountEntry& m : mounts)
    if (under(real, m.point) && (!best || m.point.size() >= best->point.size())) best = &m;
  return best;
}

}  // namespace brisel
