// Which entries of the hub's tree listing are kept, and which cannot be shown as a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace brisel {

class JsonElement;

// False for folder entries and ".gitattributes" files; every other value is kept.
bool keep_tree_entry(const Json& entry);
bool keep_tree_entry(const JsonElement& entry);

// Sizes above this are no file's: the page reads them as doubles, exact up to 2^53.
inline constexpr uint64_t kMaxEntrySize = (uint64_t{1} << 53) - 1;

// Why a kept entry cannot be shown as a file: not an object, no path text ("no path"), or a
// size (its own or its large-file record's) that is no whole number of bytes from 0 to
// kMaxEntrySize ("bad size"). Nothing for a fit entry; a missing size is fit.
std::optional<std::string_view> unfit_file_entry(const Json& entry);
std::optional<std::string_view> unfit_file_entry(const JsonElement& entry);

// Both of the above: an empty reason for an entry left out quietly (not kept), the reason it
// cannot be shown as a file, or nothing for an entry kept and fit.
std::optional<std::string_view> tree_entry_left_out(const Json& entry);
std::optional<std::string_view> tree_entry_left_out(const JsonElement& entry);

// The reason given for an entry with a key twice in one of its objects: which of the values
// the hub meant is unknown, so the entry is left out whatever the other rules say of it.
inline constexpr std::string_view kRepeatedKey = "repeated key";

// An entry for the log: its text, cut at a character's start after about 200 bytes.
std::string entry_for_log(std::string_view text);

}  // namespace brisel
