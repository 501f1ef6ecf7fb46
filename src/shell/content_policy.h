// The entry page's content security policy. Qt WebEngine 6.4 lets a custom scheme send no
// response headers, so the policy travels as a <meta http-equiv> element that the shell writes
// into the entry page each time it serves it, together with a fresh nonce for the inline style.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace brisel::shell {

inline constexpr const char* kStyleNoncePlaceholder = "__BRISEL_STYLE_NONCE__";

// Hash sources ("'sha256-...'") computed when the page is built.
struct ScriptHashes {
  std::vector<std::string> global;                        // the page module
  std::map<std::string, std::vector<std::string>> pages;  // per page: its inline scripts
};

// The four directives of the built-in policy.
std::string base_policy();

// The policy for one served page: script-src gains the global hashes and the page's own; the
// nonce goes into style-src only when that directive lacks 'unsafe-inline', because a nonce
// would switch 'unsafe-inline' off and with it every style the page sets at run time.
std::string policy_for_page(const std::string& base, const ScriptHashes& hashes,
                            const std::string& page_key, const std::string& style_nonce);

// The entry page as served: the policy as the first element of <head> (a meta policy covers
// only what follows it) and the nonce placeholder replaced.
std::string prepare_entry_page(std::string html, const std::string& policy,
                               const std::string& style_nonce);

}  // namespace brisel::shell
