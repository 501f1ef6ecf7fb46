/*
 * Turns one walk_model_files result into the listing, either as LocalModel values (made into Json
 * by local_model_to_json) or written directly as a compact JSON array. Both keep the walk's order
 * and apply the same rules to names and paths.
 */
#include "library/model_listing.h"

#include <charconv>

#include "base/utf8.h"
#include "json/json_write.h"
#include "support/calendar.h"

namespace brisel {

Json local_model_to_json(const LocalModel& m) {
  Json j = Json::object();
  j["name"] = m.name;
  j["path"] = m.path;
  j["size"] = m.size;
  j["modified_at"] = m.modified_at;
  j["extension"] = m.extension;
  return j;
}

std::vector<LocalModel> scan_model_files(const std::string& base_dir) {
  FoundModels walk = walk_model_files(base_dir);
  std::vector<LocalModel> out;
  for (const Found& f : walk.files) {
    LocalModel m;
    std::string_view name = walk.name(f);
    // A name that is not valid UTF-8 becomes an empty text, while the path keeps its readable
    // parts through utf8_lossy.
    m.name = is_valid_utf8(name) ? std::string(name) : std::string();
    m.path = utf8_lossy(walk.path(f));
    m.size = f.size;
    m.modified_at = format_timestamp(f.seconds);
    m.extension = modelExtensions[static_cast<size_t>(f.ext)];
    out.push_back(std::move(m));
  }
  return out;
}

std::string scan_model_files_json(const std::string& base_dir) {
  FoundModels walk = walk_model_files(base_dir);
  const std::vector<Found>& found = walk.files;
  std::string out;
  // Room for the whole answer when no name needs an escape: keys, brackets and commas take
  // 61 bytes a record, the time 19, the size and the extension at most 20 and 12.
  size_t room = 2;
  // For example, a record with a 40-byte path and a 10-byte name reserves 40 + 10 + 61 + 19 + 20 +
  // 12 = 162 bytes; escapes or a longer time text only make the string grow past it.
  for (const Found& f : found) room += f.path_len + f.name_len + 61 + 19 + 20 + 12;
  out.reserve(room);
  out += '[';
  for (size_t i = 0; i < found.size(); ++i) {
    const Found& f = found[i];
    if (i) out += ',';
    std::string_view name = walk.name(f), path = walk.path(f);
    out += "{\"name\":";
    // The same empty-name rule as scan_model_files, so both forms give the same records.
    append_json_string(out, is_valid_utf8(name) ? name : std::string_view());
    out += ",\"path\":";
    if (is_valid_utf8(path))
      append_json_string(out, path);
    else
      append_json_string(out, utf8_lossy(path));
    out += ",\"size\":";
    // Any uint64_t has at most 20 digits, so 24 bytes always hold the size.
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, f.size);
    out.append(digits, r.ptr);
    out += ",\"modified_at\":\"";
    // Times up to kLastFourDigitYear are appended in place; later ones are formatted separately by
    // format_timestamp.
    if (f.seconds <= kLastFourDigitYear)
      append_timestamp(out, f.seconds);
    else
      out += format_timestamp(f.seconds);
    out += "\",\"extension\":\"";
    out += modelExtensions[static_cast<size_t>(f.ext)];
    out += "\"}";
  }
  out += ']';
  return out;
}

}  // namespace brisel
