#include "queue/queue_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "queue/left_journal.h"

namespace brisel::queue {
namespace {

namespace fs = std::filesystem;

class QueueJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brisel-journal-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  PartMeta meta(const std::string& name) const {
    PartMeta m;
    m.total_size = 4096;
    m.final_path = (dir_ / name).string();
    m.part_path = (dir_ / (name + ".part")).string();
    m.repo_id = "o/r";
    m.filename = name;
    return m;
  }

  // The folder's entries, by name.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  PartMeta side_file(const std::string& id) const {
    auto m = load_part_meta(dir_, id);
    EXPECT_TRUE(m && *m) << id;
    return m && *m ? **m : PartMeta{};
  }

  fs::path dir_;
};

// A task id's form (journals read from disk name only such ids), ending in `tail`.
std::string id(const std::string& tail) {
  return "00000000-0000-4000-8000-0000000000" + tail;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(QueueJournalTest, SettledRecordsGoAndTheJournalWithThemOnceSealed) {
  QueueJournals journals;
  auto j = journals.open(dir_, "aa");
  ASSERT_TRUE(j);
  ASSERT_TRUE(journals.record(j, dir_, {{"a1", meta("1.bin")}, {"a2", meta("2.bin")}}));
  // Settled in the journal: no side file was made of them.
  EXPECT_TRUE(journals.settle("a1"));
  EXPECT_TRUE(journals.settle("a2"));
  // A later group of the batch may still come: the journal stays until the batch is sealed.
  EXPECT_EQ(names(), std::set<std::string>{"aa.part.queue"});
  ASSERT_TRUE(journals.record(j, dir_, {{"a3", meta("3.bin")}}));
  journals.seal(j);
  EXPECT_EQ(names(), std::set<std::string>{"aa.part.queue"});
  EXPECT_TRUE(journals.settle("a3"));
  EXPECT_TRUE(names().empty());
  EXPECT_FALSE(journals.settle("a3"));  // twice, or a task of no journal: nothing
  EXPECT_FALSE(journals.settle("zz"));
}

TEST_F(QueueJournalTest, AnOrderlyEndWritesTheOpenRecordsAsSideFiles) {
  QueueJournals journals;
  auto j = journals.open(dir_, "bb");
  ASSERT_TRUE(journals.record(
      j, dir_, {{"b1", meta("1.bin")}, {"b2", meta("2.bin")}, {"b3", meta("3.bin")}}));
  journals.seal(j);
  journals.settle("b2");
  // b3 checkpointed: its own side file says more than the record and stays as it is.
  PartMeta progressed = meta("3.bin");
  progressed.downloaded_bytes = 1000;
  ASSERT_TRUE(save_part_meta(dir_, "b3", progressed));
  journals.keep_as_side_file("b1", dir_, meta("1.bin"));  // failed: its side file at once
  EXPECT_EQ(names(), (std::set<std::string>{"bb.part.queue", "b1.part.meta", "b3.part.meta"}));
  journals.write_waiting();
  EXPECT_EQ(names(), (std::set<std::string>{"b1.part.meta", "b3.part.meta"}));
  EXPECT_EQ(side_file("b1"), meta("1.bin"));
  EXPECT_EQ(side_file("b3").downloaded_bytes, 1000u);
  // After the end: the journal is gone, the side file is the record (the caller removes it).
  EXPECT_FALSE(journals.settle("b3"));
  EXPECT_TRUE(fs::exists(dir_ / "b3.part.meta"));
}

TEST_F(QueueJournalTest, ALeftoverJournalBecomesSideFiles) {
  // What a process that died leaves: records, settled ones, a line it did not finish, and
  // lines that are not ours (an id that is a path, a record that does not parse).
  std::string rec1, rec2;
  append_part_meta_line(rec1, meta("1.bin"));
  append_part_meta_line(rec2, meta("2.bin"));
  const std::string header = "kelvorn-brisel queue 1\n";
  {
    std::ofstream f(dir_ / (id("cc") + ".part.queue"), std::ios::binary);
    f << header << "+" << id("c1") << " " << rec1 << "\n"
      << "+" << id("c2") << " " << rec2 << "\n"
      << "+" << id("c3") << " " << rec1 << "\n"
      << "-" << id("c2") << "\n"
      << "+../escape " << rec1 << "\n"
      << "+" << upper(id("c4")) << " " << rec1 << "\n"
      << "+" << id("c5") << " {\"schema_version\":1}\n"
      << "+" << id("c6") << " " << rec1.substr(0, rec1.size() / 2);
  }
  // Files of that ending that are not journals of ours stay as they are.
  std::ofstream(dir_ / "notes.part.queue") << header << "+" << id("c7") << " " << rec1 << "\n";
  std::ofstream(dir_ / (id("ab") + ".part.queue")) << "+" << id("c8") << " " << rec1 << "\n";
  // c3 already has a side file with progress: it is kept.
  PartMeta progressed = meta("1.bin");
  progressed.downloaded_bytes = 7;
  ASSERT_TRUE(save_part_meta(dir_, id("c3"), progressed));
  recover_queue_journals(dir_);
  EXPECT_EQ(names(), (std::set<std::string>{id("c1") + ".part.meta", id("c3") + ".part.meta",
                                            "notes.part.queue", id("ab") + ".part.queue"}));
  EXPECT_EQ(side_file(id("c1")), meta("1.bin"));
  EXPECT_EQ(side_file(id("c3")).downloaded_bytes, 7u);
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.part.meta"));
}

TEST_F(QueueJournalTest, ALiveJournalIsLeftAlone) {
  QueueJournals journals;
  auto j = journals.open(dir_, id("dd"));
  ASSERT_TRUE(journals.record(j, dir_, {{id("d1"), meta("1.bin")}}));
  // Another process's start-up (another open file, as flock sees it) finds it held.
  recover_queue_journals(dir_);
  EXPECT_EQ(names(), std::set<std::string>{id("dd") + ".part.queue"});
  journals.settle(id("d1"));
  journals.seal(j);
  EXPECT_TRUE(names().empty());
}

// The ids of the records still open in the journal at `path`.
std::vector<std::string> open_ids(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  for (auto& [id, meta] : journal_records(std::string(std::istreambuf_iterator<char>(in), {})))
    out.push_back(id);
  return out;
}

TEST_F(QueueJournalTest, AJournalWhoseFolderMovedIsLetGoOfWithItsRecordsOpen) {
  // The folder at the old name: none, a new one, a link to another one. Whatever the tasks do
  // afterwards (a record settled, one kept as a side file, the orderly end), nothing is written
  // at the old name, the moved journal keeps both records open, and it is free to be taken up.
  enum Then { Nothing, NewFolder, LinkElsewhere };
  for (Then then : {Nothing, NewFolder, LinkElsewhere}) {
    SCOPED_TRACE(then);
    const fs::path save = dir_ / ("save" + std::to_string(then)), moved = save.string() + "-moved";
    fs::create_directories(save);
    QueueJournals journals;
    auto j = journals.open(save, id("90"));
    ASSERT_TRUE(j);
    ASSERT_TRUE(journals.record(j, save, {{id("91"), meta("1.bin")}, {id("92"), meta("2.bin")}}));
    journals.seal(j);
    fs::rename(save, moved);
    if (then == NewFolder) fs::create_directory(save);
    if (then == LinkElsewhere) {
      fs::create_directory(dir_ / "elsewhere");
      fs::create_directory_symlink(dir_ / "elsewhere", save);
    }
    EXPECT_FALSE(journals.settle(id("91")));
    journals.keep_as_side_file(id("92"), save, meta("2.bin"));
    journals.write_waiting();
    if (then != Nothing) {
      EXPECT_TRUE(fs::is_empty(save));
    }
    const fs::path journal = moved / (id("90") + ".part.queue");
    EXPECT_EQ(open_ids(journal), (std::vector<std::string>{id("91"), id("92")}));
    EXPECT_TRUE(LeftJournal::take(journal));
  }
}

TEST_F(QueueJournalTest, ALeftJournalIsToldFromALiveOneWithoutTakingIt) {
  const fs::path journal = dir_ / (id("80") + ".part.queue");
  {
    QueueJournals journals;
    auto j = journals.open(dir_, id("80"));
    ASSERT_TRUE(journals.record(j, dir_, {{id("81"), meta("1.bin")}}));
    auto seen = view_journal(journal);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->held);
    EXPECT_EQ(seen->open.size(), 1u);
    auto taken = LeftJournal::take(journal);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().why, JournalRefusal::Held);
  }  // its process ends without its orderly end
  auto seen = view_journal(journal);
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->held);
  {
    // Looking took nothing: it is taken up at once, and then held by the one that took it.
    auto taken = LeftJournal::take(journal);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(view_journal(journal)->held);
  }
  // A journal an earlier version holds (its flock alone) is live as well.
  UniqueFd earlier(::open(journal.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(earlier.get(), LOCK_EX | LOCK_NB), 0);
  auto taken = LeftJournal::take(journal);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().why, JournalRefusal::Held);
  recover_queue_journals(dir_);
  EXPECT_EQ(names(), std::set<std::string>{id("80") + ".part.queue"});
}

TEST_F(QueueJournalTest, TheIndexBringsBackTheQueueOfAnyFolder) {
  const fs::path index = dir_ / "data" / "index";
  const fs::path other = dir_ / "other";
  fs::create_directories(other);
  {
    QueueJournals died(index);  // a process that ends without its orderly end
    auto j = died.open(other, id("f0"));
    ASSERT_TRUE(died.record(j, other, {{id("f1"), meta("1.bin")}}));
    ASSERT_TRUE(fs::exists(other / (id("f0") + ".part.queue")));
  }
  QueueJournals next(index);
  next.recover(dir_ / "downloads");  // the download folder is another one
  EXPECT_TRUE(fs::exists(other / (id("f1") + ".part.meta")));
  EXPECT_FALSE(fs::exists(other / (id("f0") + ".part.queue")));
  // The folder left the index with its journal, and a new batch there lists it again.
  auto j = next.open(other, id("f2"));
  ASSERT_TRUE(next.record(j, other, {{id("f3"), meta("3.bin")}}));
  std::ifstream listed(index);
  std::string text((std::istreambuf_iterator<char>(listed)), {});
  EXPECT_EQ(text, fs::absolute(other).string() + "\n");
}

TEST_F(QueueJournalTest, WithoutAJournalEachFileGetsItsSideFile) {
  QueueJournals journals;
  fs::path missing = dir_ / "not-there";
  auto j = journals.open(missing, "ee");  // the folder is not there: no journal
  EXPECT_FALSE(j);
  ASSERT_TRUE(journals.record(j, dir_, {{"e1", meta("1.bin")}, {"e2", meta("2.bin")}}));
  EXPECT_EQ(names(), (std::set<std::string>{"e1.part.meta", "e2.part.meta"}));
  // No record to settle: the side file is the caller's to remove.
  EXPECT_FALSE(journals.settle("e1"));
  EXPECT_TRUE(fs::exists(dir_ / "e1.part.meta"));
}

TEST_F(QueueJournalTest, WithoutAJournalATakenOverSideFileStandsAndStaysOnFailure) {
  QueueJournals journals;
  { std::ofstream(dir_ / "t1.part.meta") << "taken over"; }
  ASSERT_TRUE(journals.record(nullptr, dir_, {{"t1", meta("1.bin"), true}, {"t2", meta("2.bin")}}));
  EXPECT_EQ(names(), (std::set<std::string>{"t1.part.meta", "t2.part.meta"}));
  std::ifstream in(dir_ / "t1.part.meta");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "taken over");
  // A later file that cannot be recorded takes back only the side files made for the batch.
  fs::create_directory(dir_ / "t4.part.meta");
  EXPECT_FALSE(journals.record(
      nullptr, dir_, {{"t3", meta("3.bin")}, {"t1", meta("1.bin"), true}, {"t4", meta("4.bin")}}));
  EXPECT_EQ(names(), (std::set<std::string>{"t1.part.meta", "t2.part.meta", "t4.part.meta"}));
}

}  // namespace
}  // namespace brisel::queue
