#include "files/mount_place.h"

#include <fstream>
#include <sstream>

#include "files/folder_case.h"

namespace brisel {

namespace {

// The table writes " ", tab, newline and "\" in a field as "\" and three octal digits.
std::string unescaped(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// Whether `path` is `point` or lies below it.
bool under(const std::string& path, const std::string& point) {
  if (point == "/") return !path.empty() && path.front() == '/';
  return path.compare(0, point.size(), point) == 0 &&
         (path.size() == point.size() || path[point.size()] == '/');
}

}  // namespace

MountPlaces::MountPlaces() {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point)
      mounts_.push_back({device, unescaped(root), unescaped(point)});
  }
}

std::string MountPlaces::place_of(const std::string& real, bool fold_root) const {
  const Mount* best = nullptr;
  for (const Mount& m : mounts_)
    if (under(real, m.point) && (!best || m.point.size() >= best->point.size())) best = &m;
  if (!best) return real;
  // Marked so that no path text can be taken for a place.
  std::string out = "\x01" + best->device + ":" + (fold_root ? fold_case(best->root) : best->root);
  const std::string rest = best->point == "/" ? real.substr(1) : real.substr(best->point.size());
  if (!rest.empty()) {
    if (out.back() != '/' && rest.front() != '/') out += '/';
    if (out.back() == '/' && rest.front() == '/')
      out += rest.substr(1);
    else
      out += rest;
  }
  return out;
}

}  // namespace brisel
