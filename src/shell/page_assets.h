// The embedded page files: which file a request path names, and with which media type it goes
// out. Lookups only ever hit the fixed table of built files, never a file-system path.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace brisel::shell {

inline constexpr const char* kEntryPage = "/index.html";

// Percent escapes decoded; a malformed escape is kept as written.
std::string percent_decode(std::string_view text);

// The table key for a request path: one trailing "/" dropped, escapes decoded, the empty path
// is the entry page; then the path itself, the path + ".html", the path + "/index.html", and
// when none of them is a file, the entry page.
std::string resolve_asset_key(std::string_view raw_path,
                              const std::function<bool(const std::string&)>& exists);

// The Content-Type of a table key, by its extension.
std::string media_type_for(std::string_view key);

}  // namespace brisel::shell
