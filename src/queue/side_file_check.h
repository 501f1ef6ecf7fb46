// The checks of a side file on disk before its download is taken up, by the start-up recovery
// (a side file found in a folder) and by the import (one the user picked): what it records,
// where its partial file is, and whether this process may have it. Each caller words the
// faults itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/expected.h"
#include "models/part_meta.h"
#include "models/side_file_lock.h"

namespace brisel::queue {

// A final path read from a side file is used only when absolute and free of ".." parts.
bool is_safe_final_path(const std::string& text);

enum class SideFileFault {
  Unreadable,       // detail: the I/O error's text
  Unparsable,       // detail: the parser's text
  OtherSchema,      // detail: the record's version
  InUse,            // another process (its transfer, import or start-up) holds the side file
  UnsafeFinalPath,  // not absolute, or with ".." parts
  FinalOutside,     // the final path's folder lies neither in the side file's folder nor in
                    // the folder the side file was written in
  PartOfAnother,    // the record names another task's partial file in the folder
  Finished,         // no partial file, and something stands at the final path
  PartNotRegular,   // the partial file is a link, a folder, ...
  PartNotOurs,      // the recorded partial file is not named "<task id>.part"
};

struct SideFileProblem {
  SideFileFault fault;
  std::string detail;
  std::optional<PartMeta> meta;  // once read
};

struct SideFileRules {
  // The start-up recovery: the task id the side file's name gives; its partial file is
  // "<id>.part" beside it, whatever the record says. None for the import: the record's
  // `part_path`, which must be named "<task id>.part".
  std::optional<std::string> id;
  // The import takes schema version 1 only; the recovery any.
  bool schema_1_only = false;
  // How long another process's hold is waited out.
  std::chrono::milliseconds patience{0};
  // No lock is taken (none is then found held): for the readers of other processes' side files,
  // whose claim would shut out the owner's own start-up or import meanwhile.
  bool lock_free = false;
};

struct CheckedSideFile {
  PartMeta meta;
  std::filesystem::path folder;  // the side file's
  std::filesystem::path part;    // its partial file
  // No partial file: the download had received nothing on disk (a queued file): it is taken
  // up at 0 bytes.
  bool part_missing = false;
  // The bytes a resume continues from (what the record claims and the partial file holds).
  uint64_t valid_bytes = 0;
  // The final path the record named, when the side file no longer lies in the folder it was
  // written in (a disk mounted elsewhere, the files copied together to another folder): `meta`
  // then names the same place in the side file's own folder.
  std::optional<std::string> moved_from;
  // The side file is this process's while this lives (none when checked lock-free).
  std::optional<SideFileLock> lock;
  // The claim on the side-file name of a partial file left at the recorded path, taken with it.
  std::optional<SideFileLock> part_lock;
};

// A record that claims every byte of its file: the bytes are there but unverified and not yet
// in place; the start-up leaves such a download to an import.
bool claims_every_byte(const PartMeta& meta);

Expected<CheckedSideFile, SideFileProblem> check_side_file(const std::filesystem::path& meta_path,
                                                           const SideFileRules& rules);

// The same checks of a record that stands for the side file at `meta_path` without one there (a
// left queue journal's record), lock-free.
Expected<CheckedSideFile, SideFileProblem> check_side_record(const std::filesystem::path& meta_path,
                                                             PartMeta meta, SideFileRules rules);

}  // namespace brisel::queue
