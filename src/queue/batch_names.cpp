#include "queue/batch_names.h"

#include <algorithm>

#include <fmt/format.h>

#include "models/side_file_names.h"

namespace brisel::queue {

namespace fs = std::filesystem;

AppError outside_save_folder(const std::string& local_name) {
  return AppError::validation(
      fmt::format("File name '{}' would place the file outside the save folder", local_name));
}

Expected<fs::path, AppError> final_path_in(const fs::path& save_dir,
                                           const std::string& local_name) {
  // The name's parts as the path type splits them (runs of "/" between them), in one pass over
  // the text: a batch of thousands of files checks each of its names here.
  const std::string_view text = local_name;
  bool escapes = text.find('\0') != std::string_view::npos || text.starts_with('/');
  bool too_long = false;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('/', at), text.size());
    const std::string_view part = text.substr(at, end - at);
    if (part == "..") escapes = true;
    if (part.size() > kMaxNameBytes) too_long = true;
    at = end + 1;
  }
  if (escapes) return unexpected(outside_save_folder(local_name));
  if (too_long)
    return unexpected(AppError::validation(
        fmt::format("File name '{}' has a part longer than {} bytes", local_name, kMaxNameBytes)));
  // The last part: empty after a final "/".
  const std::string_view name = text.substr(text.rfind('/') + 1);
  // A name that ends as a folder would make a folder and a task that never produces a file.
  if (!text.empty() && (name.empty() || name == "."))
    return unexpected(
        AppError::validation(fmt::format("File name '{}' names a folder, not a file", local_name)));
  // Recovery and import take such names for the files of an unfinished download of ours.
  for (std::string_view ours : kUnfinishedSuffixes)
    if (name.ends_with(ours))
      return unexpected(AppError::validation(fmt::format(
          "File name '{}' ends in {}, which is kept for unfinished downloads", local_name, ours)));
  fs::path final_path = save_dir / local_name;
  if (final_path.native().size() >= kMaxPathBytes)
    return unexpected(AppError::validation(
        fmt::format("File name '{}' makes a path of {} bytes or more", local_name, kMaxPathBytes)));
  return final_path;
}

bool plain_parts(std::string_view name) {
  return !name.starts_with("./") && !name.ends_with("/.") &&
         name.find("//") == std::string_view::npos && name.find("/./") == std::string_view::npos;
}

}  // namespace brisel::queue
