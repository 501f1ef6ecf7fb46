// Unicode white-space trimming: the settings, the proxy addresses, the token check, the batch's
// download folder.
#pragma once

#include <string>
#include <string_view>

namespace brisel {

// `s` without leading and trailing Unicode white space (the White_Space property: tab to
// carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000). Bytes that are not valid UTF-8 are never trimmed.
std::string_view trim_unicode_whitespace(std::string_view s);

}  // namespace brisel
