// A rename that never replaces what is already at the target.
#pragma once

#include <string>

namespace brisel {

// rename(2) that refuses to replace an existing target (errno EEXIST); falls back to a check
// and a plain rename on file systems without the flag. 0 or the error number.
int rename_no_replace(const std::string& from, const std::string& to);

}  // namespace brisel
