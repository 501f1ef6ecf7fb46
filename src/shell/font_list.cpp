/*
 * Trims a CSS font-family list down to the families a check reports as present, with fontconfig as
 * that check, and reads one custom property's value from a style sheet. without_missing_families
 * splits the list with entries, keeps unquoted generic names without asking, and passes every
 * other name, quotes removed, to the installed callback.
 */
#include "shell/font_list.h"

#include <fontconfig/fontconfig.h>

#include <array>
#include <vector>

namespace brisel::shell {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The entries of a font-family value, split at the commas outside quotes.
std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> out;
  char quote = 0;
  size_t start = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    if (quote) {
      // A backslash inside quotes skips the next character, so an escaped quote does not end the
      // quoted run and a comma inside quotes never splits.
      if (c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      out.push_back(trim(list.substr(start, i - start)));
      start = i + 1;
    }
  }
  // The last entry always goes in, so "a,,b," gives four entries, two of them empty; the caller
  // drops the empty ones.
  out.push_back(trim(list.substr(start)));
  return out;
}

// The generic families: the engine maps them itself, fontconfig knows none of them by name.
bool is_generic(std::string_view name) {
  // Compared exactly and case-sensitively, so "Serif" is checked like any named family.
  static constexpr std::array<std::string_view, 14> kGeneric{
      "serif", "sans-serif", "monospace", "cursive",       "fantasy",      "system-ui",  "math",
      "emoji", "fangsong",   "ui-serif",  "ui-sans-serif", "ui-monospace", "ui-rounded", "inherit"};
  for (std::string_view g : kGeneric)
    if (g == name) return true;
  return false;
}

}  // namespace

std::string without_missing_families(std::string_view list,
                                     const std::function<bool(const std::string&)>& installed) {
  std::string out;
  for (std::string_view entry : entries(list)) {
    if (entry.empty()) continue;
    // Quoted means the same quote at both ends; the quotes come off only for the check. Example:
    // "Inter", Foo, sans-serif with Foo missing gives "Inter", sans-serif.
    const bool quoted = entry.size() >= 2 && (entry.front() == '"' || entry.front() == '\'') &&
                        entry.back() == entry.front();
    const std::string name(quoted ? entry.substr(1, entry.size() - 2) : entry);
    // Only an unquoted generic name skips the check; a quoted "serif" names a real family and goes
    // to installed.
    if (!quoted && is_generic(name)) {
      // kept as it stands
    } else if (!installed(name)) {
      continue;
    }
    if (!out.empty()) out += ", ";
    out += entry;
  }
  return out;
}

bool family_installed(const std::string& name) {
  FcPattern* pattern = FcPatternCreate();
  // Every fontconfig allocation failure counts as installed, so a family is dropped only when
  // fontconfig returns a list with no fonts.
  if (!pattern) return true;  // unknown: keep the family
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = objects ? FcFontList(nullptr, pattern, objects) : nullptr;
  const bool found = !fonts || fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  if (objects) FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

std::string custom_property(std::string_view sheet, std::string_view name) {
  const std::string key = std::string(name) + ":";
  // Each occurrence of "name:" is tried in turn; the first whole match wins and later ones are
  // ignored, and the value runs to the next ";" or "}" or the sheet's end.
  for (size_t at = sheet.find(key); at != std::string_view::npos; at = sheet.find(key, at + 1)) {
    // A whole property name, not the tail of a longer one.
    if (at > 0 && sheet[at - 1] != '{' && sheet[at - 1] != ';' && sheet[at - 1] != ' ' &&
        sheet[at - 1] != '\n')
      continue;
    const size_t begin = at + key.size();
    const size_t end = sheet.find_first_of(";}", begin);
    return std::string(
        trim(sheet.substr(begin, end == std::string_view::npos ? end : end - begin)));
  }
  return {};
}

}  // namespace brisel::shell
