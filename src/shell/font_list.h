// The page's font list without the families this system lacks. Every family the engine asks for
// costs it a look-up per size and weight before its first frame, and a family that no font has
// is asked for again at each of them; the fonts shown stay the same (the first family that has
// a font still wins, for each character).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace brisel::shell {

// `list` as CSS writes a font-family value, without the names for which `installed` is false;
// the generic families (system-ui, sans-serif, monospace, ...) always stay.
std::string without_missing_families(std::string_view list,
                                     const std::function<bool(const std::string&)>& installed);

// Whether fontconfig lists any font of the family `name` (by any of its names).
bool family_installed(const std::string& name);

// The value of the custom property `name` (e.g. "--font-sans") in a style sheet, or "".
std::string custom_property(std::string_view sheet, std::string_view name);

}  // namespace brisel::shell
