// Whether a folder's file system takes the characters of a name: FAT and exFAT refuse some
// that other file systems take (':', '*', '?', '"', '<', '>', '|', '\', control characters).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brisel {

// Answers, for each folder and character, what a name made there with that character found;
// a name without such characters is answered without touching the disk.
class NameProbe {
 public:
  // The first character of `name` that the file system of the existing folder `dir` refuses.
  std::optional<char> refused_character(const std::filesystem::path& dir, std::string_view name);

 private:
  std::map<std::pair<std::string, char>, bool> taken_;
};

// A character as a name's refusal shows it: itself, or "U+001F" for a control character.
std::string shown_character(char c);

}  // namespace brisel
