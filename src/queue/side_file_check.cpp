#include "queue/side_file_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/utf8.h"
#include "files/file_key.h"
#include "files/path_within.h"
#include "models/side_file_names.h"
#include "queue/task_id.h"

namespace brisel::queue {

namespace fs = std::filesystem;

namespace {

// "<task id>.part": the only name a partial file of ours has.
bool is_partial_file_name(std::string_view name) {
  return name.size() > kPartSuffix.size() && name.ends_with(kPartSuffix) &&
         is_task_id(name.substr(0, name.size() - kPartSuffix.size()));
}

// The folder the side file was written in: that of the partial file it records (a batch's and an
// import's side files lie beside their partial files).
std::optional<fs::path> written_in(const PartMeta& meta) {
  const fs::path part(meta.part_path);
  if (!part.is_absolute() || !part.has_filename()) return std::nullopt;
  return part.parent_path();
}

// The final path's place in `folder`, for a side file that lies there but was written in
// another folder, whose final path lay in that one: the download moved with its folder.
std::optional<fs::path> moved_final_path(const fs::path& folder, const PartMeta& meta) {
  auto was = written_in(meta);
  if (!was) return std::nullopt;
  std::error_code ec;
  const fs::path now = fs::absolute(folder, ec);
  if (ec) return std::nullopt;
  FileKeys keys;
  if (keys.key_of(now / "") == keys.key_of(*was / "")) return std::nullopt;  // it did not move
  const fs::path rel = fs::path(meta.final_path).lexically_relative(*was);
  if (rel.empty() || *rel.begin() == ".." || *rel.begin() == ".") return std::nullopt;
  return now / rel;
}

// Whether the record of the side file of the partial file `part`, in `folder`, names another
// task's partial file in that folder: that task's record under a new name (a finished task's
// side file is rewritten and renamed to the next one's, and a power loss can keep the rename and
// lose the rewrite).
bool names_another_part(const fs::path& folder, const fs::path& part, const PartMeta& meta) {
  const fs::path named(meta.part_path);
  return named.parent_path() == folder && named.filename() != part.filename() &&
         named.filename().native().ends_with(kPartSuffix);
}

// What stands at a download's partial file `part`: its size, or nothing when no file is there (a
// download that had received nothing on disk). Finished: none, and a file stands at its final
// path (the download finished before its side file went); PartNotRegular: a link, a folder, ...
// (a resume appends to it and would write through a link to its target).
Expected<std::optional<uint64_t>, SideFileFault> partial_file_size(const fs::path& part,
                                                                   const std::string& final_path) {
  struct stat st;
  if (::lstat(part.c_str(), &st) != 0) {
    if (errno != ENOENT) return unexpected(SideFileFault::PartNotRegular);
    if (::lstat(final_path.c_str(), &st) == 0) return unexpected(SideFileFault::Finished);
    return std::optional<uint64_t>();
  }
  if (!S_ISREG(st.st_mode)) return unexpected(SideFileFault::PartNotRegular);
  return std::optional<uint64_t>(static_cast<uint64_t>(st.st_size));
}

}  // namespace

bool claims_every_byte(const PartMeta& meta) {
  return meta.total_size > 0 && meta.downloaded_bytes >= meta.total_size;
}

bool is_safe_final_path(const std::string& text) {
  fs::path p(text);
  if (text.empty() || text.find('\0') != std::string::npos || !p.is_absolute()) return false;
  for (auto& part : p)
    if (part == "..") return false;
  return true;
}

namespace {

auto fault(SideFileFault f, std::string detail, std::optional<PartMeta> meta = {}) {
  return unexpected(SideFileProblem{f, std::move(detail), std::move(meta)});
}

// The checks of what the side file at `meta_path` records, once read (and locked, unless the
// rules say otherwise).
Expected<CheckedSideFile, SideFileProblem> check_record(
    const fs::path& meta_path, PartMeta meta, const SideFileRules& rules,
    std::optional<SideFileLock> side_file_lock) {
  // A side file names its final path itself: one outside its own folder (a file of the hub's
  // or the picker's choosing, say) is never written to.
  if (!is_safe_final_path(meta.final_path))
    return fault(SideFileFault::UnsafeFinalPath, meta.final_path, meta);
  const fs::path folder = meta_path.has_filename() && !meta_path.parent_path().empty()
                              ? meta_path.parent_path()
                              : fs::path(".");
  std::optional<std::string> moved_from;
  if (!path_within(folder, fs::path(meta.final_path).parent_path())) {
    // Taken into the side file's folder, where it stays inside as well.
    auto moved = moved_final_path(folder, meta);
    if (!moved || !path_within(folder, moved->parent_path()))
      return fault(SideFileFault::FinalOutside, meta.final_path, meta);
    moved_from = std::exchange(meta.final_path, utf8_lossy(moved->string()));
  }
  fs::path part = rules.id ? part_path_for(folder, *rules.id) : fs::path(meta.part_path);
  std::optional<SideFileLock> part_lock;
  if (!rules.id && moved_from) {
    // A partial file that moved with its side file lies beside it under its old name; the one
    // at the recorded path is then another side file's (the pair was copied).
    const fs::path beside = folder / part.filename();
    struct stat st;
    if (::lstat(beside.c_str(), &st) == 0) {
      part = beside;
    } else {
      // The one at the recorded path is this download's only while no side file stands for it:
      // else it is a download's paused there, or running in another process.
      const fs::path its_meta = part.native() + ".meta";
      if (!rules.lock_free) {
        part_lock = SideFileLock::take(its_meta);
        if (!part_lock) return fault(SideFileFault::InUse, *moved_from, meta);
      }
      if (::lstat(its_meta.c_str(), &st) == 0 || errno != ENOENT) {
        part_lock.reset();
        part = beside;  // none here: it starts at 0 bytes
      }
    }
  }
  // A side file of the start-up's may be another task's record under a new name.
  if (rules.id && names_another_part(folder, part, meta))
    return fault(SideFileFault::PartOfAnother, meta.part_path, meta);
  auto part_size = partial_file_size(part, meta.final_path);
  if (!part_size) return fault(part_size.error(), part.string(), meta);
  const bool part_missing = !*part_size;
  if (part_missing) {
    meta.downloaded_bytes = 0;  // a file that was still waiting for its slot
  } else if (!rules.id && !is_partial_file_name(part.filename().native())) {
    // A later cancel deletes the partial file: it must be one of ours.
    return fault(SideFileFault::PartNotOurs, part.string(), meta);
  }
  CheckedSideFile out{std::move(meta),
                      folder,
                      std::move(part),
                      part_missing,
                      0,
                      std::move(moved_from),
                      std::move(side_file_lock),
                      std::move(part_lock)};
  // A partial file shorter than its record claims is started over (the engine's rule).
  if (!part_missing && **part_size >= out.meta.downloaded_bytes)
    out.valid_bytes = out.meta.downloaded_bytes;
  return out;
}

}  // namespace

Expected<CheckedSideFile, SideFileProblem> check_side_file(const fs::path& meta_path,
                                                           const SideFileRules& rules) {
  // Taken before the side file is read: what is read then stays so until the claim ends.
  std::optional<SideFileLock> side_file_lock;
  if (!rules.lock_free) side_file_lock = SideFileLock::take(meta_path, rules.patience);
  auto text = read_text_file(meta_path);
  if (!text) return fault(SideFileFault::Unreadable, text.error().detail);
  auto parsed = parse_part_meta(*text);
  if (!parsed) return fault(SideFileFault::Unparsable, json_error_to_text(parsed.error()).detail);
  PartMeta& meta = *parsed;
  if (rules.schema_1_only && meta.schema_version != 1)
    return fault(SideFileFault::OtherSchema, std::to_string(meta.schema_version), meta);
  if (!side_file_lock && !rules.lock_free)
    return fault(SideFileFault::InUse, meta.final_path, meta);
  return check_record(meta_path, std::move(meta), rules, std::move(side_file_lock));
}

Expected<CheckedSideFile, SideFileProblem> check_side_record(const fs::path& meta_path,
                                                             PartMeta meta, SideFileRules rules) {
  rules.lock_free = true;
  if (rules.schema_1_only && meta.schema_version != 1)
    return fault(SideFileFault::OtherSchema, std::to_string(meta.schema_version), meta);
  return check_record(meta_path, std::move(meta), rules, std::nullopt);
}

}  // namespace brisel::queue
