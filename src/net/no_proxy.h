// NO_PROXY exclusion lists, read the way curl reads them.
#pragma once

#include <string_view>

namespace brisel::net {

// True when `host` (lower case; an IPv6 address without brackets) is excluded by `list`:
// entries separated by commas or white space; "*" excludes every host; a name excludes itself
// and its subdomains (a leading "." or "*." is ignored, as are trailing dots); an IP address
// excludes itself and an address with "/bits" a whole network (IPv4 or IPv6); names compare
// without regard to case. Ports in entries are not supported (curl ignores them too).
bool no_proxy_matches(std::string_view list, std::string_view host);

}  // namespace brisel::net
