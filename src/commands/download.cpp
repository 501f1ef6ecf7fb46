/*
 * Registers the download commands and reads their requested-file records. parse_file_spec accepts
 * a file either as an object with filename, size and optional sha256 and rename_to, or as a
 * 4-element array in that order, with serde-style error texts; parse_file_specs applies it to each
 * element and stops at the first failure. The command bodies read their arguments through Args,
 * call the queue's functions with the dispatcher's runtime and app, and turn an AppError into its
 * display text.
 */
#include "commands/download.h"

#include <fmt/format.h>

#include "commands/registration.h"
#include "queue/import.h"
#include "queue/pause_cancel.h"
#include "queue/resume.h"
#include "queue/task_list.h"
#include "settings/settings_file.h"

namespace brisel {

using queue::FileDownloadSpec;

// ---- reading the requested files

namespace {

// The record's name as it appears in type and length messages.
const char* kSpec = "struct FileDownloadSpec";

std::string invalid_type(const SortedJson& v, const char* expected) {
  return fmt::format("invalid type: {}, expected {}", json_unexpected(v), expected);
}

Expected<uint64_t, std::string> read_u64(const SortedJson& v) {
  // Unsigned and non-negative signed integers are accepted; a float such as 1.0 is a type error,
  // not a size.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i >= 0) return static_cast<uint64_t>(i);
    // E.g. -1 gives "invalid value: integer `-1`, expected u64".
    return unexpected(fmt::format("invalid value: integer `{}`, expected u64", i));
  }
  return unexpected(invalid_type(v, "u64"));
}

Expected<std::optional<std::string>, std::string> read_opt_text(const SortedJson& v) {
  // Null reads as an absent text, the same as a missing key in object form.
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return unexpected(invalid_type(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

}  // namespace

Expected<FileDownloadSpec, std::string> parse_file_spec(const SortedJson& v) {
  FileDownloadSpec spec;
  if (v.is_object()) {
    auto name = v.find("filename");
    if (name == v.end()) return unexpected(std::string("missing field `filename`"));
    if (!name->is_string()) return unexpected(invalid_type(*name, "a string"));
    spec.filename = name->get<std::string>();
    auto size = v.find("size");
    if (size == v.end()) return unexpected(std::string("missing field `size`"));
    auto n = read_u64(*size);
    if (!n) return unexpected(n.error());
    spec.size = *n;
    // sha256 and rename_to may be missing, null or a string; any other type fails, and keys not
    // named here are ignored.
    for (auto [key, out] : {std::pair{"sha256", &spec.sha256}, {"rename_to", &spec.rename_to}}) {
      auto it = v.find(key);
      if (it == v.end()) continue;
      auto t = read_opt_text(*it);
      if (!t) return unexpected(t.error());
      *out = *t;
    }
    return spec;
  }
  if (v.is_array()) {
    // The length upper bound is checked after the elements, so a 5-element array with a bad first
    // element reports the type error, not the length.
    if (v.size() < 4)
      return unexpected(
          fmt::format("invalid length {}, expected {} with 4 elements", v.size(), kSpec));
    if (!v[0].is_string()) return unexpected(invalid_type(v[0], "a string"));
    spec.filename = v[0].get<std::string>();
    auto n = read_u64(v[1]);
    if (!n) return unexpected(n.error());
    spec.size = *n;
    auto sha = read_opt_text(v[2]);
    if (!sha) return unexpected(sha.error());
    spec.sha256 = *sha;
    auto ren = read_opt_text(v[3]);
    if (!ren) return unexpected(ren.error());
    spec.rename_to = *ren;
    if (v.size() > 4)
      return unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    return spec;
  }
  return unexpected(invalid_type(v, kSpec));
}

Expected<std::vector<FileDownloadSpec>, std::string> parse_file_specs(const SortedJson& v) {
  if (!v.is_array()) return unexpected(invalid_type(v, "a sequence"));
  std::vector<FileDownloadSpec> out;
  out.reserve(v.size());
  for (auto& e : v) {
    auto s = parse_file_spec(e);
    if (!s) return unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// ---- the command table

namespace {

// Shared by commands that return nothing: an error becomes its display text, success answers null.
CommandResult answer(Expected<void, AppError> r) {
  if (!r) return CommandResult::failure(app_error_text(std::move(r.error())));
  return CommandResult::success();
}

// A command on one task, named by "taskId".
using TaskAction = Expected<void, AppError> (*)(const queue::DownloadRuntime&, const AppHandle&,
                                                const std::string&);
// Wraps a queue action on one task id into a command body; a missing or non-string taskId fails
// before the action runs.
CommandBody task_command(TaskAction act) {
  return [act](Args& a, CommandContext& ctx) {
    std::string id;
    if (!a.text("taskId", id)) return a.failure();
    return answer(act(ctx.runtime, ctx.app, id));
  };
}

// Where an imported task fetches from: the stored mirror and token. Read once for each value,
// as the settings file has no lock of its own.
queue::FetchSource stored_source() {
  return {load_settings().mirror_url, load_settings().hf_token};
}

}  // namespace

void register_download_commands(Dispatcher& d) {
  // Every argument is read even after a failure, but Args ignores later reads, so the error names
  // the first bad key in the order repoId, files, saveDir, mirrorUrl, token.
  d.add("start_download_batch", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    std::string repo_id, save_dir;
    const SortedJson* files_value = nullptr;
    std::optional<std::string> mirror_url, token;
    std::vector<FileDownloadSpec> files;
    if (a.text("repoId", repo_id) && a.value("files", files_value)) {
      auto parsed = parse_file_specs(*files_value);
      if (!parsed)
        a.reject("files", parsed.error());
      else
        files = std::move(*parsed);
    }
    a.text("saveDir", save_dir);
    a.optional_text("mirrorUrl", mirror_url);
    a.optional_text("token", token);
    if (a.failed()) return a.failure();
    // The parsed files move into the queue; the result it returns is sent to the page as JSON.
    auto r = queue::start_download_batch(ctx.runtime, ctx.app, repo_id, std::move(files), save_dir,
                                         mirror_url, token);
    if (!r) return CommandResult::failure(app_error_text(std::move(r.error())));
    return CommandResult::success(Json(*r));
  });
  d.add("pause_download", RunsOn::Task, task_command(queue::pause_download));
  d.add("cancel_download", RunsOn::Task, task_command(queue::cancel_download));
  d.add("get_download_tasks", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    // `ids`: only these tasks' records (a page catching up with a few of a large batch).
    std::optional<std::vector<std::string>> ids;
    if (!a.optional_text_list("ids", ids)) return a.failure();
    // A present but empty ids list still goes to the filtered overload, unlike an omitted one.
    if (ids) return CommandResult::success_text(queue::get_download_tasks_text(ctx.runtime, *ids));
    return CommandResult::success_text(queue::get_download_tasks_text(ctx.runtime));
  });
  d.add("resume_download", RunsOn::Task, task_command(queue::resume_download));
  d.add("import_unfinished_download", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    std::string path;
    if (!a.text("metaPath", path)) return a.failure();
    // stored_source is passed as a function for the import to call; this body does not read the
    // settings itself.
    auto r = queue::import_unfinished_download(ctx.runtime, ctx.app, path, stored_source);
    if (!r) return CommandResult::failure(app_error_text(std::move(r.error())));
    return CommandResult::success(Json(*r));
  });
}

}  // namespace brisel
