// The record of a batch's files that wait for their slot: one file per batch in its save folder
// ("<id>.part.queue"), appended to before the files are queued, so that a crash loses none of
// them. A file's own side file ("<id>.part.meta") is written only once its transfer has
// something to record (a checkpoint, a pause, a quit); until then the journal's line stands for
// it, and one line costs far less than a file made and removed for every queued file.
//
// A file whose record is no longer wanted (in place, cancelled, discarded) is settled: one line
// more. The journal goes once its batch is wholly registered and every file is settled. At an
// orderly end, and at the next start for a process that died, the records still open become
// side files at 0 bytes (a side file already there is left as it is) and the journal goes, so the
// folder then holds what it would hold with a side file for every queued file.
//
// A live journal is locked (journal_lock.h): a second process's start-up leaves it alone. One whose
// process ended, or let go of it when its folder moved, is left_journal.h's: its open records are
// downloads to continue, by the next start or an import of the journal. The folders that have
// held a batch (or an import) are listed in an index file, so that the next start finds journals
// and side files in any folder, not only in the download folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/app_error.h"
#include "base/expected.h"
#include "models/part_meta.h"
#include "queue/runtime.h"

namespace brisel::queue {

class QueueJournal;

// One queued file: its task id and the side file it would have.
struct QueuedRecord {
  std::string_view id;
  PartMeta meta;
  // It has its side file already (a failed run's, taken over): that one records it.
  bool has_side_file = false;
};

// The live journals of a runtime (DownloadRuntime::queue_journals) and which task is in which.
class QueueJournals {
 public:
  // `index`: the file listing the folders with journals; none when empty.
  explicit QueueJournals(std::filesystem::path index = {}) : index_(std::move(index)) {}

  // A new journal in `dir`, named after `id` (the batch's first task); null when it cannot be
  // made.
  std::shared_ptr<QueueJournal> open(const std::filesystem::path& dir, std::string_view id);

  // Records `files` in `journal` before they are queued. Where that fails (no journal, a full
  // disk), each file gets its side file now instead, as without a journal. Fails when neither
  // could be written: then none of them is recorded, and none may be registered.
  Expected<void, AppError> record(const std::shared_ptr<QueueJournal>& journal,
                                  const std::filesystem::path& dir,
                                  const std::vector<QueuedRecord>& files);

  // The batch has registered all it will: its journal goes once its last file is settled.
  void seal(const std::shared_ptr<QueueJournal>& journal);

  // The task's record is no longer wanted. Called before its side files are removed: a crash
  // in between leaves a side file, never a record that brings a removed task back. True when
  // the record was settled in its journal, which then never made a side file of it; false when
  // no journal held it (its side file was written at once) or its journal has written its
  // records out.
  bool settle(std::string_view id);

  // A failed task keeps its record as its own side file (unless it has one), for a later
  // resume, an import or the next start, as every task with a side file does.
  void keep_as_side_file(std::string_view id, const std::filesystem::path& dir,
                         const PartMeta& meta);

  // Every record still open becomes its side file and the journals go; settling does nothing
  // afterwards. For an orderly end.
  void write_waiting();

  // At start-up: the journals other processes left in `dir` and in every folder the index
  // lists become side files (recover_queue_journals); the index keeps the folders that still
  // hold a journal or a side file. Returns the listed folders other than `dir`, for the search
  // of side files.
  std::vector<std::filesystem::path> recover(const std::filesystem::path& dir);

  // Adds `dir` to the index unless it is listed: a folder that holds, or will hold, side files
  // of unfinished downloads. The error when it could not be added (a full disk).
  std::error_code list_folder(const std::filesystem::path& dir);

  // The folder every start searches whether listed or not (the download folder the settings
  // name then), asked when a folder cannot be listed.
  void set_searched_folder(std::function<std::filesystem::path()> searched);

  // Lists a batch's folder before anything is registered in it: a folder the next start would
  // not search (not listed, and not the download folder) is refused, as files that cannot be
  // recorded are, since after a crash none of them would come back.
  std::optional<AppError> list_batch_folder(const std::filesystem::path& dir);

 private:
  // The task's journal, which no longer holds it for settling; null when none does.
  std::shared_ptr<QueueJournal> take(std::string_view id);

  const std::filesystem::path index_;
  std::mutex mu_;
  std::function<std::filesystem::path()> searched_;
  std::unordered_map<std::string, std::shared_ptr<QueueJournal>> by_task_;
  std::vector<std::weak_ptr<QueueJournal>> live_;
};

// "<task id>.part.queue": a file of another name (or a record naming anything else, a path say)
// is not ours.
bool is_journal_name(std::string_view name);
// Whether the text begins as every journal does: a file without that first line is not ours.
bool is_journal_text(std::string_view text);

// The records of a journal's text still open, in their order (none for a text that is not a
// journal's). A line cut short by the end of the text (a write the process did not finish)
// counts as not written.
std::vector<std::pair<std::string, PartMeta>> journal_records(std::string_view text);

// The journals a process left in `dir` (none that a live process holds): their open records
// become side files, and each goes once none is open. Blocking; runs before the side files are
// searched.
void recover_queue_journals(const std::filesystem::path& dir);

// Makes "<id>.part.meta" in `dir` unless a file of that name is there; the error when it was
// not made (EEXIST for a file there).
std::error_code make_side_file(const std::filesystem::path& dir, std::string_view id,
                               const PartMeta& meta);
// The same; true when it was made.
bool create_side_file_if_absent(const std::filesystem::path& dir, std::string_view id,
                                const PartMeta& meta);

// QueueJournals::write_waiting of the runtime's journals: every registered download is then
// recoverable from its side file.
void write_waiting_side_files(const DownloadRuntime& rt);

}  // namespace brisel::queue
