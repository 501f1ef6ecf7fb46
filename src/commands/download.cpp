#include "commands/download.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "commands/registration.h"
#include "commands/settings.h"
#include "downloader/engine.h"
#include "downloader/new_side_files.h"
#include "downloader/recovery.h"
#include "downloader/task_id.h"
#include "models/download_event.h"
#include "models/download_task.h"
#include "models/part_meta.h"
#include "support/json_write.h"
#include "support/log.h"
#include "support/path_within.h"
#include "support/utf8.h"

namespace brisel {

namespace fs = std::filesystem;
using downloader::RunInputs;

// ---- reading the requested files

namespace {

const char* kSpec = "struct FileDownloadSpec";

std::string invalid_type(const SortedJson& v, const char* expected) {
  return fmt::format("invalid type: {}, expected {}", json_unexpected(v), expected);
}

Expected<uint64_t, std::string> read_u64(const SortedJson& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i >= 0) return static_cast<uint64_t>(i);
    return unexpected(fmt::format("invalid value: integer `{}`, expected u64", i));
  }
  return unexpected(invalid_type(v, "u64"));
}

Expected<std::optional<std::string>, std::string> read_opt_text(const SortedJson& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return unexpected(invalid_type(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// True when the text is empty or made of Unicode White_Space only.
bool blank(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80)
      cp = c, n = 1;
    else if ((c & 0xE0) == 0xC0)
      cp = c & 0x1F, n = 2;
    else if ((c & 0xF0) == 0xE0)
      cp = c & 0x0F, n = 3;
    else
      cp = c & 0x07, n = 4;
    for (size_t k = 1; k < n && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!is_white_space(cp)) return false;
    i += n;
  }
  return true;
}

std::string lossy(const fs::path& p) {
  return utf8_lossy(p.string());
}

// "<task id>.part": the only name a partial file of ours has.
bool is_partial_file_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".part";
  return name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix &&
         downloader::is_task_id(name.substr(0, name.size() - kSuffix.size()));
}

bool path_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

DownloadTask new_task(std::string id, std::string repo_id, std::string filename, fs::path save_path,
                      uint64_t total, uint64_t downloaded, DownloadState status) {
  DownloadTask t;
  t.id = std::move(id);
  t.repo_id = std::move(repo_id);
  t.filename = std::move(filename);
  t.save_path = std::move(save_path).string();
  t.total_size = total;
  t.downloaded_size = downloaded;
  t.status = std::move(status);
  t.speed = 0.0;
  t.retry_count = 0;
  t.max_retries = 3;
  t.created_at = utc_now();
  t.updated_at = utc_now();
  t.eta_secs = 0;
  t.priority = 0;
  return t;
}

uint64_t whole_speed(double s) {
  if (std::isnan(s) || s <= 0) return 0;
  if (s >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(s);
}

// The transfer task: runs the engine on a thread of the blocking pool; `done` finishes when
// the run has ended, whatever its outcome.
void spawn_transfer(RunInputs inputs, Completion done) {
  auto holder = std::make_shared<RunInputs>(std::move(inputs));
  holder->done = std::move(done);
  holder->runtime.executor->spawn_blocking(
      [holder] { downloader::run_download(std::move(*holder)); });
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

namespace {

AppError outside_save_folder(const std::string& local_name) {
  return AppError::validation(
      fmt::format("File name '{}' would place the file outside the save folder", local_name));
}

// The form of a final path two tasks are compared by: "a.bin" beside "./a.bin" is one file.
std::string target_key(const fs::path& p) {
  return p.lexically_normal().native();
}

AppError target_held(const std::string& path) {
  return AppError::download_failed(fmt::format("Another download is saving to {}", path));
}

bool holds_target(const DownloadState& st, bool paused_holds) {
  using K = DownloadState::Kind;
  return st.is(K::Pending) || st.is(K::Downloading) || st.is(K::Verifying) ||
         (paused_holds && st.is(K::Paused));
}

// The final paths of the tasks that will still write theirs (a Paused one when
// `paused_holds`), but `except`. The caller holds the runtime's claims.
std::unordered_set<std::string> held_targets(const DownloadRuntime& rt, bool paused_holds,
                                             const std::string& except = {}) {
  std::unordered_set<std::string> out;
  auto table = rt.task_table->read();
  for (auto& [id, s] : *table)
    if (id != except && holds_target(s.task.status, paused_holds))
      out.insert(target_key(s.task.save_path));
  return out;
}

}  // namespace

Expected<fs::path, AppError> final_path_in(const fs::path& save_dir,
                                           const std::string& local_name) {
  fs::path rel(local_name);
  bool escapes = local_name.find('\0') != std::string::npos || rel.has_root_path();
  for (auto& part : rel)
    if (part == "..") escapes = true;
  if (escapes) return unexpected(outside_save_folder(local_name));
  for (auto& part : rel)
    if (part.native().size() > kMaxNameBytes)
      return unexpected(AppError::validation(fmt::format(
          "File name '{}' has a part longer than {} bytes", local_name, kMaxNameBytes)));
  // A name that ends as a folder would make a folder and a task that never produces a file.
  if (!local_name.empty() &&
      (local_name.back() == '/' || rel.filename() == "." || rel.filename().empty()))
    return unexpected(
        AppError::validation(fmt::format("File name '{}' names a folder, not a file", local_name)));
  // Recovery and import take such names for the files of an unfinished download of ours.
  std::string name = rel.filename().string();
  for (std::string_view ours : {".part", ".part.meta"})
    if (name.size() >= ours.size() &&
        name.compare(name.size() - ours.size(), ours.size(), ours) == 0)
      return unexpected(AppError::validation(fmt::format(
          "File name '{}' ends in {}, which is kept for unfinished downloads", local_name, ours)));
  fs::path final_path = save_dir / rel;
  if (final_path.native().size() >= kMaxPathBytes)
    return unexpected(AppError::validation(
        fmt::format("File name '{}' makes a path of {} bytes or more", local_name, kMaxPathBytes)));
  return final_path;
}

// ---- start_download_batch

namespace {

// What every file of one batch shares.
struct BatchShared {
  AppHandle app;
  DownloadRuntime runtime;
  std::string repo_id;
  std::string save_dir;
  std::optional<std::string> mirror_url;
  std::optional<std::string> token;
};

// One file of a batch from its registration to the start of its transfer: its worker's
// inputs and its side file, which the side-file writer or the worker writes. The records of
// one batch are made together, in one array whose texts share one buffer, after the tasks'
// own records: a batch's worker records are let go when its transfers have ended, and made
// apart from what stays they leave no holes between the records that stay.
struct BatchFile final : downloader::NewSideFile {
  const BatchShared* batch = nullptr;
  std::string_view id;
  std::string_view filename;
  std::string_view final_path;
  std::optional<std::string_view> sha256;
  uint64_t size = 0;
  CancelToken cancel, pause;
  Completion done;

  std::string part_path() const { return part_path_for(batch->save_dir, id).native(); }

  fs::path side_dir() const override { return batch->save_dir; }
  std::string_view side_id() const override { return id; }
  bool withdrawn() const override { return cancel.is_cancelled(); }
  PartMeta side_record() const override {
    PartMeta meta;
    meta.downloaded_bytes = 0;
    meta.total_size = size;
    meta.final_path = utf8_lossy(final_path);
    meta.part_path = utf8_lossy(part_path());
    if (sha256) meta.sha256_expected = std::string(*sha256);
    meta.repo_id = batch->repo_id;
    meta.filename = filename;
    return meta;
  }

  RunInputs run_inputs(Permit slot) const {
    RunInputs in;
    in.app = batch->app;
    in.task_id = id;
    in.repo_id = batch->repo_id;
    in.filename = filename;
    in.part_dir = batch->save_dir;
    in.final_path = final_path;
    in.part_path = part_path();
    if (sha256) in.sha256_expected = std::string(*sha256);
    in.mirror_url = batch->mirror_url;
    in.token = batch->token;
    in.runtime = batch->runtime;
    in.cancel = cancel;
    in.pause = pause;
    in.slot = std::move(slot);
    in.expected_size = size;
    in.retry_limit = 3;
    in.first_run = true;
    in.done = done;
    return in;
  }
};

// The worker records of one batch and the buffer their texts are in.
struct BatchWorkers {
  BatchShared shared;
  std::string text;
  std::unique_ptr<BatchFile[]> files;
};

}  // namespace

Expected<std::vector<std::string>, AppError> start_download_batch(
    const DownloadRuntime& rt, const AppHandle& app, const std::string& repo_id,
    std::vector<FileDownloadSpec> files, const std::string& save_dir_text,
    const std::optional<std::string>& mirror_url, const std::optional<std::string>& token) {
  LOG_DEBUG(kDownloadTarget, "start_download_batch called", {"repo_id", repo_id},
            {"files_count", std::to_string(files.size())}, {"save_dir", save_dir_text});
  auto failed = [](AppError e) -> Expected<std::vector<std::string>, AppError> {
    std::string debug;
    app_error_debug(e, debug);
    LOG_ERROR(kDownloadTarget, "start_download_batch failed: " + debug);
    return unexpected(std::move(e));
  };
  if (files.empty()) return failed(AppError::download_failed("No files selected"));
  if (blank(save_dir_text))
    return failed(AppError::download_failed("Download directory not configured"));

  std::stable_sort(
      files.begin(), files.end(),
      [](const FileDownloadSpec& a, const FileDownloadSpec& b) { return a.size < b.size; });
  const fs::path save_dir(save_dir_text);
  // From the check of the targets to the registration of the tasks: a batch that comes at the
  // same time sees these tasks, or they see its own.
  std::lock_guard claims(*rt.claims);
  // Each file's final path, worked out once: the names' check below and the files' own checks
  // use it.
  std::vector<Expected<fs::path, AppError>> final_paths;
  final_paths.reserve(files.size());
  {
    // Two files of the batch saved under one name: the batch is refused before anything starts.
    std::unordered_set<std::string> named;
    named.reserve(files.size());
    for (const FileDownloadSpec& file : files) {
      const std::string& local = file.rename_to ? *file.rename_to : file.filename;
      final_paths.push_back(final_path_in(save_dir, local));
      const auto& final_path = final_paths.back();
      if (final_path && !named.insert(target_key(*final_path)).second)
        return failed(AppError::download_failed(
            fmt::format("Two files of the batch would be saved as {}", final_path->string())));
    }
  }
  const std::unordered_set<std::string> held = held_targets(rt, true);
  std::vector<std::string> new_ids = downloader::new_task_ids(files.size());
  auto workers = std::make_shared<BatchWorkers>();
  BatchShared& batch = workers->shared;
  batch.app = app;
  batch.runtime = rt;
  batch.repo_id = repo_id;
  batch.save_dir = save_dir_text;
  batch.mirror_url = mirror_url;
  batch.token = token;

  // The worker records of the whole batch and their texts: one array and one buffer, made
  // before any task record, so that letting them go leaves no holes between the records that
  // stay. The buffer's size is known from the paths: it never grows, and the views into it
  // stay valid.
  const size_t total = files.size();
  size_t text_size = 0;
  for (size_t k = 0; k < total; ++k)
    text_size += new_ids[k].size() + files[k].filename.size() +
                 (final_paths[k] ? final_paths[k]->native().size() : 0) +
                 (files[k].sha256 ? files[k].sha256->size() : 0);
  workers->text.reserve(text_size);
  auto keep = [&](const std::string& t) {
    size_t at = workers->text.size();
    workers->text += t;
    return std::string_view(workers->text).substr(at, t.size());
  };
  workers->files.reset(new BatchFile[total]);
  auto record = [&workers](size_t k) {
    return std::shared_ptr<BatchFile>(workers, &workers->files[k]);
  };

  // The files are taken in groups: each group is checked, registered with one short hold of
  // the table's lock, and its workers queued for the slots before the next group is looked
  // at, so the first transfers start while the rest of a large batch is still being checked.
  // A failure ends the batch at the failing file; the files before it stay registered and go
  // on (a batch is not undone).
  constexpr size_t kGroup = 256;
  std::vector<DownloadTask> tasks;
  std::vector<DownloadSession> sessions;
  std::vector<std::string> ids;
  ids.reserve(total);
  std::optional<AppError> failure;
  // Folders this call has made or found: a thousand files in one folder check it once.
  std::unordered_set<std::string> folders;
  for (size_t first = 0; first < total && !failure; first += kGroup) {
    const size_t group_end = std::min(total, first + kGroup);
    tasks.clear();
    for (size_t k = first; k < group_end; ++k) {
      FileDownloadSpec& file = files[k];
      const std::string& local = file.rename_to ? *file.rename_to : file.filename;
      auto& final_path = final_paths[k];
      if (!final_path) {
        failure = final_path.error();
        break;
      }
      // Folders this call has checked and made need no second look.
      fs::path parent = final_path->parent_path();
      const bool known_folder = folders.count(parent.native()) != 0;
      // The name's text stays inside; a link among its folders must not lead out either.
      if (!known_folder && !path_within(save_dir, parent)) {
        failure = outside_save_folder(local);
        break;
      }
      if (path_exists(*final_path)) {
        failure = AppError::file_already_exists(fmt::format("File already exists: {}", local));
        break;
      }
      if (!held.empty() && held.count(target_key(*final_path))) {
        failure = target_held(final_path->string());
        break;
      }
      if (!parent.empty() && !known_folder) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec && !fs::is_directory(parent)) {
          failure = AppError::io(fmt::format("Failed to create directory '{}': {}", parent.string(),
                                             io_error_description(ec)));
          break;
        }
        folders.insert(parent.native());
      }
      tasks.push_back(new_task(std::move(new_ids[k]), repo_id, std::move(file.filename),
                               std::move(*final_path), file.size, 0, DownloadState::pending()));
      tasks.back().sha256_expected = file.sha256;
    }
    const size_t last = first + tasks.size();

    // The group's worker records and the sessions' own parts that end with the task.
    sessions.clear();
    sessions.resize(tasks.size());
    for (size_t k = first; k < last; ++k) {
      const DownloadTask& task = tasks[k - first];
      BatchFile& f = workers->files[k];
      f.batch = &batch;
      f.id = keep(task.id);
      f.filename = keep(task.filename);
      f.final_path = keep(task.save_path);
      if (files[k].sha256) f.sha256 = keep(*files[k].sha256);
      f.size = task.total_size;
      DownloadSession& session = sessions[k - first];
      session.mirror_url = mirror_url;
      session.token = token;
      session.part_dir = save_dir;
      f.cancel = session.cancel_token;
      f.pause = session.pause_token;
      // The worker's handle is there from the start: nothing waits for it to be stored.
      session.transfer_handle = f.done;
    }

    // The side files are written in the order the tasks will start, off this answer.
    {
      std::vector<std::shared_ptr<downloader::NewSideFile>> side;
      side.reserve(last - first);
      for (size_t k = first; k < last; ++k) side.push_back(record(k));
      downloader::queue_side_files(std::move(side));
    }

    {
      auto table = rt.task_table->write();
      for (size_t k = first; k < last; ++k) {
        DownloadSession& session = sessions[k - first];
        session.task = std::move(tasks[k - first]);
        std::string id = session.task.id;
        table->insert_or_assign(std::move(id), std::move(session));
      }
    }
    for (size_t k = first; k < last; ++k) {
      ids.emplace_back(workers->files[k].id);
      // The worker waits for a slot as a queued continuation: no thread is held while it
      // waits, and it watches no signal until its transfer runs. Its side file is on disk
      // before the transfer starts.
      rt.download_slots->acquire([f = record(k)](Permit permit) {
        f->ensure_for_start();
        downloader::run_download(f->run_inputs(std::move(permit)));
      });
    }
  }
  if (failure) return failed(std::move(*failure));
  return ids;
}

// ---- pause, cancel, list

Expected<void, AppError> pause_download(const DownloadRuntime& rt, const AppHandle& app,
                                        const std::string& task_id) {
  auto table = rt.task_table->write();
  auto it = table->find(task_id);
  if (it == table->end())
    return unexpected(AppError::task_not_found(fmt::format("Task '{}' not found", task_id)));
  DownloadSession& s = it->second;
  s.pause_token.cancel();
  uint64_t downloaded = s.task.downloaded_size;
  uint64_t seq = s.event_seq;
  uint64_t epoch = s.session_epoch;
  (void)transition_to(s, DownloadState::paused(), TransitionCause::UserPause);
  s.event_seq += 1;
  (void)emit_download_event(app, DownloadEvent::paused(task_id, downloaded, seq + 1, epoch));
  return {};
}

namespace {

struct IdleCancel {
  fs::path dir;
  DownloadEvent event;
};

// The table part of an idle cancel; the caller holds the write lock, then removes the side
// files and pushes the event once it has let go of it.
std::optional<IdleCancel> cancel_idle_locked(DownloadSession& s, const std::string& task_id) {
  if (!s.task.status.is(DownloadState::Kind::Paused)) return std::nullopt;
  // Read before the move: a cancelled task lets go of its partial files' folder.
  fs::path dir = s.part_dir ? *s.part_dir : fs::path(s.task.save_path).parent_path();
  if (!transition_to(s, DownloadState::cancelled(), TransitionCause::UserCancel))
    return std::nullopt;
  s.event_seq += 1;
  return IdleCancel{std::move(dir),
                    DownloadEvent::cancelled(task_id, s.event_seq, s.session_epoch)};
}

void finish_idle_cancel(const AppHandle& app, const std::string& task_id, const IdleCancel& c) {
  (void)remove_part_files(c.dir, task_id);
  (void)emit_download_event(app, c.event);
}

// A Paused task without a running transfer is cancelled here, as a transfer would: state
// Cancelled, both side files removed, "cancelled" pushed. Only while `token` is still the
// task's signal (a resume in between gives the task new signals and a transfer of its own).
void cancel_idle_task(const DownloadRuntime& rt, const AppHandle& app, const std::string& task_id,
                      const CancelToken& token) {
  std::optional<IdleCancel> done;
  {
    auto table = rt.task_table->write();
    auto it = table->find(task_id);
    if (it == table->end()) return;
    DownloadSession& s = it->second;
    if (!(s.cancel_token == token)) return;
    done = cancel_idle_locked(s, task_id);
  }
  if (done) finish_idle_cancel(app, task_id, *done);
}

}  // namespace

Expected<void, AppError> cancel_download(const DownloadRuntime& rt, const AppHandle& app,
                                         const std::string& task_id) {
  CancelToken token;
  std::optional<Completion> transfer;
  std::optional<fs::path> queued_in;
  {
    auto table = rt.task_table->read();
    auto it = table->find(task_id);
    if (it == table->end())
      return unexpected(AppError::task_not_found(fmt::format("Task '{}' not found", task_id)));
    it->second.cancel_token.cancel();
    token = it->second.cancel_token;
    transfer = it->second.transfer_handle;
    if (it->second.task.status.is(DownloadState::Kind::Pending)) queued_in = it->second.part_dir;
  }
  // A task still waiting for its slot keeps its side file until its transfer would run and
  // see the signal: a crash or a quit meanwhile would bring the cancelled task back. Its
  // files go now (the transfer, should it start, removes what it makes itself).
  if (queued_in) (void)remove_part_files(*queued_in, task_id);
  // A running transfer acts on the signal itself; a task left Paused once it has ended (or
  // that has none) is cancelled here.
  if (transfer && !transfer->is_finished()) {
    transfer->on_finished([rt, app, task_id, token] { cancel_idle_task(rt, app, task_id, token); });
  } else {
    cancel_idle_task(rt, app, task_id, token);
  }
  return {};
}

Json get_download_tasks(const DownloadRuntime& rt) {
  Json out = Json::array();
  auto table = rt.task_table->read();
  for (auto& [id, session] : *table)
    if (auto j = task_to_json(session.task)) out.push_back(std::move(*j));
  return out;
}

namespace {

std::string write_task_list(const DownloadRuntime& rt) {
  auto table = rt.task_table->read();
  std::string out;
  out.reserve(2 + table->size() * 512);
  out += '[';
  for (auto& [id, session] : *table) {
    // One record's tree at a time: the answer is its text alone.
    auto j = task_to_json(session.task);
    if (!j) continue;
    if (out.size() > 1) out += ',';
    append_json(out, *j);
  }
  out += ']';
  return out;
}

}  // namespace

std::shared_ptr<const std::string> get_download_tasks_text(const DownloadRuntime& rt) {
  TaskListText& s = *rt.task_list;
  std::unique_lock lock(s.mu);
  const uint64_t me = ++s.asked;
  ++s.waiting;
  while (!(s.text && s.covers >= me)) {
    if (s.writing) {
      s.cv.wait(lock);
      continue;
    }
    // Every call so far is answered by a list written from now on.
    s.writing = true;
    const uint64_t covers = s.asked;
    lock.unlock();
    auto text = std::make_shared<const std::string>(write_task_list(rt));
    lock.lock();
    s.text = std::move(text);
    s.covers = covers;
    s.writing = false;
    s.cv.notify_all();
  }
  auto out = s.text;
  if (--s.waiting == 0) s.text.reset();  // the calls hold it until their answers are out
  return out;
}

// ---- resume

Expected<void, AppError> resume_download(const DownloadRuntime& rt, const AppHandle& app,
                                         const std::string& task_id) {
  auto permit = rt.download_slots->try_acquire();
  if (!permit)
    return unexpected(AppError::download_failed("Download queue full, please retry later"));

  DownloadTask task;
  std::optional<std::string> mirror_url, token;
  std::optional<Completion> previous;
  std::optional<fs::path> part_dir_set;
  bool from_side_file = false;
  {
    auto table = rt.task_table->read();
    auto it = table->find(task_id);
    if (it == table->end())
      return unexpected(AppError::task_not_found(fmt::format("Task '{}' not found", task_id)));
    task = it->second.task;
    mirror_url = it->second.mirror_url;
    token = it->second.token;
    previous = it->second.transfer_handle;
    part_dir_set = it->second.part_dir;
    from_side_file = it->second.from_side_file;
  }
  auto cannot_resume = [&](const DownloadState& s) {
    return unexpected(AppError::download_failed(
        fmt::format("Cannot resume task '{}' in state {}", task_id, download_state_debug(s))));
  };
  if (!task.status.is(DownloadState::Kind::Paused)) return cannot_resume(task.status);

  // The previous transfer may still be writing its last bytes and its side file: the new one
  // starts only after it has ended.
  if (previous) previous->wait();

  fs::path part_dir;
  if (part_dir_set) {
    part_dir = *part_dir_set;
  } else {
    fs::path save = task.save_path;
    part_dir = !save.has_relative_path() ? fs::path(".") : save.parent_path();
  }
  auto meta = load_part_meta(part_dir, task_id);
  if (!meta) return unexpected(meta.error());
  uint64_t start = 0;
  std::optional<std::string> sha;
  if (*meta) {
    // Bytes claimed without a partial file (a task that never got to write one) are none.
    struct stat st;
    if (::stat(part_path_for(part_dir, task_id).c_str(), &st) == 0)
      start = (*meta)->downloaded_bytes;
    sha = (*meta)->sha256_expected;
  }

  CancelToken cancel, pause;
  std::optional<IdleCancel> cancelled;
  std::optional<DownloadState> refused;
  // A task brought back twice (two side files for one file) runs one at a time.
  std::unique_lock claims(*rt.claims);
  if (held_targets(rt, false, task_id).count(target_key(task.save_path)))
    return unexpected(target_held(task.save_path));
  {
    auto table = rt.task_table->write();
    if (auto it = table->find(task_id); it != table->end()) {
      DownloadSession& s = it->second;
      // Tested again under the write lock: of two overlapping resumes only one starts.
      if (!s.task.status.is(DownloadState::Kind::Paused)) return cannot_resume(s.task.status);
      // A cancel whose idle step has not run yet (it waits for the old transfer's callbacks)
      // is acted on here, or the resume would replace its signal and lose it.
      if (s.cancel_token.is_cancelled()) {
        cancelled = cancel_idle_locked(s, task_id);
        refused = s.task.status;
      } else {
        s.cancel_token = cancel;
        s.pause_token = pause;
        s.task.downloaded_size = start;
        (void)transition_to(s, DownloadState::pending(), TransitionCause::UserResume);
      }
    }
  }
  claims.unlock();
  if (refused) {
    if (cancelled) finish_idle_cancel(app, task_id, *cancelled);
    return cannot_resume(*refused);
  }

  RunInputs in;
  in.app = app;
  in.task_id = task_id;
  in.repo_id = task.repo_id;
  in.filename = task.filename;
  in.part_dir = part_dir;
  in.final_path = task.save_path;
  in.part_path = part_path_for(part_dir, task_id);
  in.sha256_expected = sha;
  in.mirror_url = mirror_url;
  in.token = token;
  in.runtime = rt;
  in.cancel = cancel;
  in.pause = pause;
  in.slot = std::move(*permit);
  in.expected_size = task.total_size;
  in.retry_limit = task.max_retries;
  in.keep_existing_final = from_side_file;
  Completion done;
  spawn_transfer(std::move(in), done);

  {
    auto table = rt.task_table->write();
    if (auto it = table->find(task_id); it != table->end()) {
      DownloadSession& s = it->second;
      s.transfer_handle = done;
      (void)transition_to(s, DownloadState::downloading(), TransitionCause::UserResume);
      auto e = DownloadEvent::progress(task_id, s.task.downloaded_size, s.task.total_size,
                                       whole_speed(s.task.speed), std::nullopt, s.event_seq + 1,
                                       s.session_epoch);
      s.event_seq += 1;
      (void)emit_download_event(app, e);
    }
  }
  return {};
}

// ---- import

Expected<std::string, AppError> import_unfinished_download(const DownloadRuntime& rt,
                                                           const AppHandle& app,
                                                           const std::string& meta_path_text) {
  const fs::path meta_path(meta_path_text);
  auto text = read_text_file(meta_path);
  if (!text)
    return unexpected(
        AppError::io(fmt::format("Failed to read .part.meta: {}", text.error().detail)));
  auto parsed = parse_part_meta(*text);
  if (!parsed)
    return unexpected(AppError::download_failed(
        fmt::format("Failed to parse .part.meta: {}", json_app_error(parsed.error()).detail)));
  PartMeta meta = std::move(*parsed);
  if (meta.schema_version != 1)
    return unexpected(AppError::download_failed(
        fmt::format("Unsupported schema version: {}, expected 1", meta.schema_version)));
  if (!path_exists(meta.part_path))
    return unexpected(AppError::download_failed(
        fmt::format("Corresponding .part file not found: {}", meta.part_path)));
  // The side file comes from outside: its paths are checked before anything is moved. The
  // partial file must be one of ours (a later cancel deletes it), and the finished file must
  // land beside the side file, not wherever the side file names.
  struct stat part_st;
  if (::lstat(meta.part_path.c_str(), &part_st) != 0 || !S_ISREG(part_st.st_mode))
    return unexpected(AppError::download_failed(
        fmt::format("The .part file is not a regular file: {}", meta.part_path)));
  if (!is_partial_file_name(fs::path(meta.part_path).filename().string()))
    return unexpected(AppError::download_failed(
        fmt::format("The .part file is not named <task id>.part: {}", meta.part_path)));
  if (!downloader::is_safe_final_path(meta.final_path))
    return unexpected(AppError::download_failed(
        fmt::format("The final path must be absolute and without '..': {}", meta.final_path)));
  fs::path dir = meta_path.has_filename() ? meta_path.parent_path() : fs::path(".");
  if (!path_within(dir.empty() ? fs::path(".") : dir, fs::path(meta.final_path).parent_path()))
    return unexpected(AppError::download_failed(fmt::format(
        "The final path must lie in the folder of the .part.meta file: {}", meta.final_path)));
  // From the check of the list to the registration: the start-up recovery, which may be
  // bringing back this very side file, takes the same claims for each one it registers.
  std::lock_guard claims(*rt.claims);
  {
    // A task still in the list owns this partial file: a second task for it would make two
    // transfers write one file.
    auto same = [](const fs::path& a, const fs::path& b) {
      std::error_code ec;
      return a == b || fs::equivalent(a, b, ec);
    };
    auto table = rt.task_table->read();
    for (auto& [other_id, s] : *table) {
      const DownloadState& st = s.task.status;
      if (st.is(DownloadState::Kind::Completed) || st.is(DownloadState::Kind::Cancelled) ||
          st.is(DownloadState::Kind::Failed))
        continue;
      fs::path other_dir = s.part_dir ? *s.part_dir : fs::path(s.task.save_path).parent_path();
      if (same(part_path_for(other_dir, other_id), fs::path(meta.part_path)) ||
          same(meta_path_for(other_dir, other_id), meta_path))
        return unexpected(AppError::download_failed(
            fmt::format("Task '{}' is already in the download list", other_id)));
    }
  }
  if (held_targets(rt, true).count(target_key(meta.final_path)))
    return unexpected(target_held(meta.final_path));

  std::string id = downloader::new_task_id();
  fs::path new_part = part_path_for(dir, id);
  std::error_code ec;
  fs::rename(meta.part_path, new_part, ec);
  if (ec)
    return unexpected(
        AppError::io(fmt::format("Failed to rename .part file: {}", io_error_description(ec))));
  meta.part_path = lossy(new_part);
  if (auto r = save_part_meta(dir, id, meta); !r) return unexpected(r.error());
  fs::remove(meta_path, ec);

  std::optional<std::string> mirror_url, token;
  // Read once for each value, as the settings file has no lock of its own.
  mirror_url = load_settings().mirror_url;
  token = load_settings().hf_token;

  DownloadSession session;
  session.task = new_task(id, meta.repo_id, meta.filename, fs::path(meta.final_path),
                          meta.total_size, meta.downloaded_bytes, DownloadState::paused());
  session.task.sha256_expected = meta.sha256_expected;
  session.mirror_url = mirror_url;
  session.token = token;
  session.session_epoch = 1;
  session.part_dir = dir;
  session.from_side_file = true;
  {
    auto table = rt.task_table->write();
    table->insert_or_assign(id, std::move(session));
  }
  (void)emit_download_event(app, DownloadEvent::paused(id, meta.downloaded_bytes, 0, 1));
  return id;
}

// ---- the command table

namespace {

CommandResult answer(Expected<void, AppError> r) {
  if (!r) return CommandResult::failure(app_error_text(std::move(r.error())));
  return CommandResult::success();
}

}  // namespace

void register_download_commands(Dispatcher& d) {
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
    auto r = start_download_batch(ctx.runtime, ctx.app, repo_id, std::move(files), save_dir,
                                  mirror_url, token);
    if (!r) return CommandResult::failure(app_error_text(std::move(r.error())));
    return CommandResult::success(Json(*r));
  });
  d.add("pause_download", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    std::string id;
    if (!a.text("taskId", id)) return a.failure();
    return answer(pause_download(ctx.runtime, ctx.app, id));
  });
  d.add("cancel_download", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    std::string id;
    if (!a.text("taskId", id)) return a.failure();
    return answer(cancel_download(ctx.runtime, ctx.app, id));
  });
  d.add("get_download_tasks", RunsOn::Task, [](Args&, CommandContext& ctx) {
    return CommandResult::success_text(get_download_tasks_text(ctx.runtime));
  });
  d.add("resume_download", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    std::string id;
    if (!a.text("taskId", id)) return a.failure();
    return answer(resume_download(ctx.runtime, ctx.app, id));
  });
  d.add("import_unfinished_download", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    std::string path;
    if (!a.text("metaPath", path)) return a.failure();
    auto r = import_unfinished_download(ctx.runtime, ctx.app, path);
    if (!r) return CommandResult::failure(app_error_text(std::move(r.error())));
    return CommandResult::success(Json(*r));
  });
}

}  // namespace brisel
