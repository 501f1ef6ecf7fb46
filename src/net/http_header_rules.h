// The rules of header lines the stream sends and reads: names compared without case, the
// white space around a value, what a header may hold, the statuses that redirect.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brisel::net {

bool same_name(std::string_view a, std::string_view b);
// Whether `word` is in `text`, compared without case.
bool contains_ci(std::string_view text, std::string_view word);
std::string_view trim_ows(std::string_view s);
// A header that would end up as something else on the wire (a line break in a token, say) is
// refused rather than sent: the reason, or nothing for a header fit to send.
std::optional<std::string> check_header(const std::string& name, const std::string& value);
bool is_redirect_status(long s);

}  // namespace brisel::net
