/*
 * Holds the built-in grant and checks calls and opener addresses against it with a small glob
 * matcher.
 */
#include "shell/permissions.h"

#include <fmt/format.h>

namespace brisel::shell {

Grant default_grant() {
  return Grant{
      "main",
      {"event.listen", "event.unlisten", "window.is_maximized", "window.minimize",
       "window.toggle_maximize", "dialog.open", "opener.open_url"},
      {"mailto:*", "tel:*", "http://*", "https://*"},
  };
}

bool glob_match(const std::string& pattern, const std::string& text) {
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<std::string> check_operation(const Grant& grant, const std::string& window_label,
                                           bool local_page, const std::string& operation) {
  // The checks run in order, page origin, window label, then operation, and the first failing one
  // gives the text.
  if (!local_page)
    return fmt::format("Operation {} refused: the page is not the application's own", operation);
  if (!glob_match(grant.window_pattern, window_label))
    return fmt::format("Operation {} refused for window '{}'", operation, window_label);
  if (!grant.operations.count(operation))
    return fmt::format("Operation {} is not allowed", operation);
  return std::nullopt;
}

std::optional<std::string> check_opener_url(const Grant& grant, const std::string& url) {
  // The first matching glob allows; an empty list refuses every address.
  for (auto& pattern : grant.opener_urls)
    if (glob_match(pattern, url)) return std::nullopt;
  return fmt::format("Opening {} is not allowed", url);
}

}  // namespace brisel::shell
