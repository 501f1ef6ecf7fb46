// The grant of the window "main": which of the shell's own operations its page may call. The
// application's commands are not checked here; they go straight to the dispatcher.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brisel::shell {

struct Grant {
  std::string window_pattern;            // glob over window labels
  std::set<std::string> operations;      // "area.operation"
  std::vector<std::string> opener_urls;  // globs an address given to opener.open_url must match
};

// What the page calls: events, the window queries and toggles, the file dialog, the opener.
Grant default_grant();

// Glob with "*" (any run of characters, "/" included) and "?" (one character).
bool glob_match(const std::string& pattern, const std::string& text);

// Null when the call may run; otherwise the refusal text.
std::optional<std::string> check_operation(const Grant& grant, const std::string& window_label,
                                           bool local_page, const std::string& operation);
// Null when `url` (normalised) lies within the opener's scope; otherwise the refusal text.
std::optional<std::string> check_opener_url(const Grant& grant, const std::string& url);

}  // namespace brisel::shell
