// The queue journals a process left behind, because it ended (a crash, a kill) or let go of one
// whose folder was moved: their open records are downloads that can be continued, each as the
// side file it stands for would be. The start-up takes them up in the folders it searches, the
// import takes one up by its path (the way a program of another home continues them), and the
// batch checks of other processes read them without taking them.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "files/unique_fd.h"
#include "models/part_meta.h"

namespace brisel::queue {

// The bound of a journal read: a line per queued file.
inline constexpr size_t kMaxJournalBytes = size_t{256} * 1024 * 1024;

// A journal's open records (task id, record), in their order.
using JournalRecords = std::vector<std::pair<std::string, PartMeta>>;

// A journal as a reader finds it, without taking it.
struct JournalView {
  bool held = false;  // a live process holds it
  JournalRecords open;
};

// None for a file that cannot be read or is not a journal of ours.
std::optional<JournalView> view_journal(const std::filesystem::path& path);

// What LeftJournal::write_side_files did.
struct SideFilesWritten {
  std::vector<std::string> ready;        // the records with their side file now, in order
  std::unordered_set<std::string> made;  // those of them whose side file was written here
  std::string error;                     // the first failure's text (a full disk)
};

enum class JournalRefusal {
  Unreadable,   // detail: the system's text
  NotAJournal,  // no journal's first line
  Held,         // a live process holds it
};

struct JournalProblem {
  JournalRefusal why;
  std::string detail;
};

// A left journal taken for this process: its lock is held until this goes, so that no two
// processes take its records up.
class LeftJournal {
 public:
  // `patience`: how long another process's hold is waited out (one that only looks: its
  // start-up, an import).
  static Expected<LeftJournal, JournalProblem> take(const std::filesystem::path& path,
                                                    std::chrono::milliseconds patience = {});

  const std::filesystem::path& path() const { return path_; }
  const JournalRecords& open_records() const { return open_; }

  // Each open record gets its side file in the journal's folder unless one stands there (which
  // then records more); every record with its side file is ended. A record whose side file
  // cannot be written (a full disk) stays open.
  SideFilesWritten write_side_files();

  // Ends the open records of `ids`; the journal goes once none is open.
  void end(const std::vector<std::string>& ids);

 private:
  LeftJournal(std::filesystem::path path, UniqueFd fd, JournalRecords open)
      : path_(std::move(path)), fd_(std::move(fd)), open_(std::move(open)) {}
  std::filesystem::path path_;
  UniqueFd fd_;
  JournalRecords open_;
};

// Ends `id`'s open record in every journal of `dir` that a process left: its side file was
// taken up (an import), and the record must not bring the download back a second time.
void end_left_records(const std::filesystem::path& dir, std::string_view id);

}  // namespace brisel::queue
