/*
 * Strips a leading "[json.exception." tag and the following space; other messages pass unchanged.
 */
#include "support/json_reader_text.h"

namespace brisel {

std::string json_reader_text(const std::exception& e) {
  std::string what = e.what();
  if (what.rfind("[json.exception.", 0) == 0) {
    if (auto close = what.find("] "); close != std::string::npos) return what.substr(close + 2);
  }
  return what;
}

}  // namespace brisel
