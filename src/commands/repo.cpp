#include "commands/repo.h"

#include <fmt/format.h>

#include <unordered_set>

#include "lib/command_table.h"
#include "support/env.h"

namespace brisel {

std::optional<std::string> next_page_link(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    std::string_view part = value.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    start = comma == std::string_view::npos ? value.size() + 1 : comma + 1;
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (part.find("rel=\"next\"") == std::string_view::npos) continue;
    size_t lt = part.find('<'), gt = part.find('>');
    if (lt == std::string_view::npos || gt == std::string_view::npos) return std::nullopt;
    if (gt > lt + 1) return std::string(part.substr(lt + 1, gt - lt - 1));
  }
  return std::nullopt;
}

bool keep_tree_entry(const SortedJson& entry) {
  if (!entry.is_object() || entry.empty()) return true;
  if (auto t = entry.find("type"); t != entry.end() && t->is_string() && *t == "directory")
    return false;
  if (auto p = entry.find("path"); p != entry.end() && p->is_string()) {
    const auto& path = p->get_ref<const std::string&>();
    static constexpr std::string_view kName = ".gitattributes", kNested = "/.gitattributes";
    if (path == kName) return false;
    if (path.size() >= kNested.size() &&
        path.compare(path.size() - kNested.size(), kNested.size(), kNested) == 0)
      return false;
  }
  return true;
}

ListingLimits ListingLimits::defaults() {
  ListingLimits l;
  l.low_speed_time = env::scaled(l.low_speed_time);
  l.page_timeout = env::scaled(l.page_timeout);
  return l;
}

}  // namespace brisel
