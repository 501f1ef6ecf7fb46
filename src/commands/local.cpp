#include "commands/local.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.h"
#include "commands/registration.h"
#include "files/atomic_file.h"
#include "files/file_key.h"
#include "files/path_text.h"
#include "library/model_listing.h"
#include "queue/file_owners.h"
#include "queue/other_targets.h"
#include "queue/runtime.h"
#include "support/calendar.h"
#include "support/sha256.h"

namespace brisel {

namespace {

// The system's description of an error number, "<text> (os error <n>)".
std::string os_text(int err) {
  return io_error_description(std::error_code(err, std::system_category()));
}

// Paths come from the page: a NUL byte would cut the path short at the system call, so such a
// path names nothing.
constexpr const char* kNulText = "file name contained an unexpected NUL byte";
bool has_nul(const std::string& p) {
  return p.find('\0') != std::string::npos;
}

// stat(2) following links; the error's description on failure.
std::optional<std::string> stat_path(const std::string& p, struct stat& st) {
  if (has_nul(p)) return std::string(kNulText);
  if (::stat(p.c_str(), &st) != 0) return os_text(errno);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> file_sha256_hex(const std::string& path) {
  if (has_nul(path)) return std::nullopt;
  auto digest = sha256_of_file(path);
  if (!digest) return std::nullopt;
  return std::move(*digest);
}

Expected<std::string, AppError> scan_local_models(const std::string& base_dir) {
  struct stat st;
  if (stat_path(base_dir, st)) return std::string("[]");
  try {
    return scan_model_files_json(base_dir);
  } catch (const std::exception& e) {
    return unexpected(AppError::io(fmt::format("Scan task failed: {}", e.what())));
  }
}

Expected<Json, AppError> get_file_details(const std::string& path) {
  struct stat st;
  if (auto err = stat_path(path, st))
    return unexpected(AppError::io("Failed to read file metadata: " + *err));
  std::optional<std::string> digest;
  try {
    digest = file_sha256_hex(path);
  } catch (const std::exception& e) {
    return unexpected(AppError::io(fmt::format("SHA256 computation failed: {}", e.what())));
  }
  auto name = path_text::file_name(path);
  Json j = Json::object();
  j["name"] = name && is_valid_utf8(*name) ? *name : std::string();
  j["path"] = path;
  j["size"] = static_cast<uint64_t>(st.st_size);
  j["modified_at"] = format_timestamp(modified_seconds(st));
  j["sha256"] = digest ? Json(*digest) : Json(nullptr);
  return j;
}

Expected<void, AppError> delete_models(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    struct stat st;
    if (stat_path(p, st)) continue;  // nothing there
    // unlink, not remove(): a folder must be refused, never deleted.
    if (::unlink(p.c_str()) != 0)
      return unexpected(AppError::io(fmt::format("Failed to delete '{}': {}", p, os_text(errno))));
  }
  return {};
}

namespace {

// Whether an unfinished download holds `path` as its final path. A download that starts later
// finds the file there; one that starts meanwhile fails at its name rather than replace it.
bool saved_by_download(const queue::DownloadRuntime& rt, const std::string& path) {
  FileKeys keys;
  const std::string key = keys.key_of(path);
  if (!rt.file_owners->find_target(key).empty()) return true;
  queue::OtherTargets others(rt);
  return others.holds(keys, std::filesystem::path(path).parent_path(), key);
}

}  // namespace

Expected<void, AppError> rename_model(const std::string& old_path, const std::string& new_name,
                                      const queue::DownloadRuntime* downloads) {
  auto parent = path_text::parent(old_path);
  if (!parent) return unexpected(AppError::io("Cannot determine parent directory"));
  // A rename stays in the file's own folder: a name with a separator, or "." or "..", would
  // move the file elsewhere (or name the folder itself).
  if (new_name.empty() || new_name == "." || new_name == ".." ||
      new_name.find('/') != std::string::npos)
    return unexpected(AppError::io(fmt::format(
        "Invalid file name '{}': a new name cannot hold '/' or be '.' or '..'", new_name)));
  std::string target = path_text::join(*parent, new_name);
  auto exists = [&] {
    return unexpected(AppError::io(fmt::format("Target file '{}' already exists", new_name)));
  };
  struct stat st;
  if (!stat_path(target, st)) return exists();
  auto failed = [&](const std::string& why) {
    return unexpected(AppError::io(fmt::format("Failed to rename '{}': {}", old_path, why)));
  };
  if (has_nul(old_path) || has_nul(target)) return failed(kNulText);
  if (downloads && saved_by_download(*downloads, target))
    return failed(fmt::format("a download is saving to {}", target));
  // The check above and the rename are not one step: the rename itself also refuses to
  // replace a file that appeared meanwhile.
  if (int err = rename_no_replace(old_path, target))
    return err == EEXIST ? exists() : failed(os_text(err));
  return {};
}

Expected<void, AppError> move_file(const std::string& source, const std::string& destination,
                                   const queue::DownloadRuntime* downloads) {
  if (has_nul(source) || has_nul(destination))
    return unexpected(AppError::io(fmt::format("Failed to move file: {}", kNulText)));
  if (downloads && saved_by_download(*downloads, destination))
    return unexpected(
        AppError::io(fmt::format("Failed to move file: a download is saving to {}", destination)));
  // A file already at the destination is kept: the move is refused rather than replacing it.
  // Moving a file onto itself changes nothing and succeeds, as a plain rename would.
  struct stat from, to;
  bool target_exists = ::lstat(destination.c_str(), &to) == 0;
  if (target_exists && ::stat(source.c_str(), &from) == 0 &&
      ::stat(destination.c_str(), &to) == 0 && from.st_dev == to.st_dev && from.st_ino == to.st_ino)
    return {};
  auto exists = [&] {
    return unexpected(
        AppError::io(fmt::format("Failed to move file: '{}' already exists", destination)));
  };
  if (target_exists) return exists();
  if (auto parent = path_text::parent(destination); parent && !parent->empty()) {
    std::error_code ec;
    std::filesystem::create_directories(*parent, ec);
    if (ec)
      return unexpected(AppError::io("Failed to create directory: " + io_error_description(ec)));
  }
  // The rename itself also refuses a file that appeared after the check.
  if (int err = rename_no_replace(source, destination))
    return err == EEXIST ? exists()
                         : unexpected(AppError::io("Failed to move file: " + os_text(err)));
  return {};
}

Expected<void, AppError> open_file(Opener* opener, const std::string& path) {
  // The desktop's handler starts detached and cannot report a missing path itself.
  struct stat st;
  if (auto err = stat_path(path, st))
    return unexpected(AppError::io("Failed to open file: " + *err));
  if (!opener) return unexpected(AppError::io("Failed to open file: no opener available"));
  if (auto err = opener->open(path))
    return unexpected(AppError::io("Failed to open file: " + *err));
  return {};
}

Expected<void, AppError> open_directory(Opener* opener, const std::string& path) {
  if (has_nul(path))
    return unexpected(AppError::io(fmt::format("Failed to open directory: {}", kNulText)));
  std::string target = utf8_lossy(path_text::parent(path).value_or(path));
  if (!opener) return unexpected(AppError::io("Failed to open directory: no opener available"));
  if (auto err = opener->open(target))
    return unexpected(AppError::io("Failed to open directory: " + *err));
  return {};
}

namespace {
CommandResult answer(Expected<Json, AppError> r) {
  if (!r) return CommandResult::failure(app_error_text(std::move(r).error()));
  return CommandResult::success(std::move(*r));
}
CommandResult answer(Expected<void, AppError> r) {
  if (!r) return CommandResult::failure(app_error_text(std::move(r).error()));
  return CommandResult::success();
}
}  // namespace

void register_local_commands(Dispatcher& d) {
  d.add("scan_local_models", RunsOn::Task, [](Args& a, CommandContext&) {
    std::string base;
    if (!a.text("baseDir", base)) return a.failure();
    auto r = scan_local_models(base);
    if (!r) return CommandResult::failure(app_error_text(std::move(r).error()));
    return CommandResult::success_text(std::move(*r));
  });
  d.add("get_file_details", RunsOn::Task, [](Args& a, CommandContext&) {
    std::string path;
    if (!a.text("path", path)) return a.failure();
    return answer(get_file_details(path));
  });
  d.add("delete_models", RunsOn::Task, [](Args& a, CommandContext&) {
    std::vector<std::string> paths;
    if (!a.text_list("paths", paths)) return a.failure();
    return answer(delete_models(paths));
  });
  d.add("rename_model", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    std::string old_path, new_name;
    if (!a.text("oldPath", old_path) || !a.text("newName", new_name)) return a.failure();
    return answer(rename_model(old_path, new_name, &ctx.runtime));
  });
  d.add("move_file", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    std::string source, destination;
    if (!a.text("source", source) || !a.text("destination", destination)) return a.failure();
    return answer(move_file(source, destination, &ctx.runtime));
  });
  d.add("open_file", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    std::string path;
    if (!a.text("path", path)) return a.failure();
    return answer(open_file(ctx.app.opener, path));
  });
  d.add("open_directory", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    std::string path;
    if (!a.text("path", path)) return a.failure();
    return answer(open_directory(ctx.app.opener, path));
  });
}

}  // namespace brisel
