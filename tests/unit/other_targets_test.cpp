// Another process's unfinished downloads as a batch of this one sees them, beside what their own
// start-up makes of them: a side file holds a target exactly when that start brings its download
// back, and it holds the final path it brings it back with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "download_fixture.h"
#include "files/file_key.h"
#include "models/part_meta.h"
#include "queue/other_targets.h"
#include "queue/queue_journal.h"
#include "queue/recovery.h"
#include "queue/task_id.h"

namespace brisel::queue {
namespace {

namespace fs = std::filesystem;

class OtherTargetsTest : public testing::DownloadFixture {
 protected:
  OtherTargetsTest() : DownloadFixture("brisel-others-") {}
  void SetUp() override {
    DownloadFixture::SetUp();
    rt.queue_journals = std::make_shared<QueueJournals>();  // no index of the user's folders
  }
};

TEST_F(OtherTargetsTest, ASideFileHoldsTheTargetItsStartUpBringsItBackTo) {
  // Each case's side file lies in now/; was/ is the folder it was written in when it moved, out/
  // a folder beside. Paths are relative to the case's folder.
  enum Part { NoPart, Bytes, AFolder };
  const struct {
    const char* label;
    const char* final_path;  // as recorded
    const char* part_path;   // as recorded; "<id>" is the task's id
    Part part;               // at now/<id>.part
    uint64_t downloaded;     // of 100
    bool final_there;
    const char* back_at;  // nullptr: the start-up skips it
  } cases[] = {
      {"paused with bytes", "now/f.bin", "now/<id>.part", Bytes, 10, false, "now/f.bin"},
      {"queued: nothing received", "now/f.bin", "now/<id>.part", NoPart, 0, false, "now/f.bin"},
      {"finished: its file in place", "now/f.bin", "now/<id>.part", NoPart, 10, true, nullptr},
      {"every byte received", "now/f.bin", "now/<id>.part", Bytes, 100, false, nullptr},
      {"a folder as its partial file", "now/f.bin", "now/<id>.part", AFolder, 10, false, nullptr},
      {"another task's record", "now/f.bin", "now/other.part", Bytes, 10, false, nullptr},
      {"a relative final path", "f.bin", "now/<id>.part", Bytes, 10, false, nullptr},
      {"a final path outside that did not move", "out/f.bin", "now/<id>.part", Bytes, 10, false,
       nullptr},
      {"its folder moved", "was/f.bin", "was/<id>.part", Bytes, 10, false, "now/f.bin"},
  };
  const char* asked[] = {"now/f.bin", "out/f.bin", "was/f.bin"};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path base = dir / std::to_string(n++), now = base / "now";
    fs::create_directories(now);
    fs::create_directories(base / "out");
    const std::string id = new_task_id();
    auto at = [&](std::string rel) {
      if (auto i = rel.find("<id>"); i != std::string::npos) rel.replace(i, 4, id);
      return rel.find('/') == std::string::npos ? rel : (base / rel).string();
    };
    PartMeta m;
    m.downloaded_bytes = c.downloaded;
    m.total_size = 100;
    m.final_path = at(c.final_path);
    m.part_path = at(c.part_path);
    m.repo_id = "o/r";
    m.filename = "f.bin";
    std::ofstream(meta_path_for(now, id)) << part_meta_text(m);
    if (c.part == Bytes) std::ofstream(part_path_for(now, id)) << std::string(c.downloaded, 'x');
    if (c.part == AFolder) fs::create_directory(part_path_for(now, id));
    if (c.final_there) std::ofstream(at("now/f.bin")) << "done";

    OtherTargets others(rt);
    FileKeys keys;
    bool held[std::size(asked)];
    for (size_t i = 0; i < std::size(asked); ++i)
      held[i] = others.holds(keys, now, keys.key_of(at(asked[i])));

    recover_pending_tasks(now, rt);
    std::optional<std::string> back;
    if (auto table = rt.task_table->read(); table->count(id)) back = table->at(id).task.save_path;
    EXPECT_EQ(back, c.back_at ? std::optional(at(c.back_at)) : std::nullopt);
    for (size_t i = 0; i < std::size(asked); ++i)
      EXPECT_EQ(held[i], back == at(asked[i])) << asked[i];
  }
}

TEST_F(OtherTargetsTest, AJournalRecordHoldsWhileItsProcessLivesThenOnlyWithItsPartialFile) {
  // Each case's journal lies in now/, with one record of now/f.bin (of was/f.bin when it moved).
  const struct {
    const char* label;
    bool live;       // a process holds the journal
    bool part;       // now/<id>.part is there
    bool side_file;  // now/<id>.part.meta is there, of now/g.bin
    bool moved;
    bool settled;
    const char* held_at;  // nullptr: nothing is held
    OtherHolder holder;
  } cases[] = {
      {"live, running", true, true, false, false, false, "now/f.bin", OtherHolder::Saving},
      {"live, waiting for a slot", true, false, false, false, false, "now/f.bin",
       OtherHolder::Saving},
      {"left with its partial file", false, true, false, false, false, "now/f.bin",
       OtherHolder::Unfinished},
      {"left without it: stale", false, false, false, false, false, nullptr, {}},
      {"left, its folder moved", false, true, false, true, false, "now/f.bin",
       OtherHolder::Unfinished},
      {"left, settled", false, true, false, false, true, nullptr, {}},
      {"left, its side file stands for it", false, true, true, false, false, "now/g.bin",
       OtherHolder::Unfinished},
  };
  const char* asked[] = {"now/f.bin", "now/g.bin", "was/f.bin"};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path base = dir / ("j" + std::to_string(n++)), now = base / "now";
    fs::create_directories(now);
    const std::string id = new_task_id();
    const fs::path written = base / (c.moved ? "was" : "now");
    PartMeta m;
    m.total_size = 100;
    m.final_path = (written / "f.bin").string();
    m.part_path = part_path_for(written, id).string();
    m.repo_id = "o/r";
    m.filename = "f.bin";
    QueueJournals journals;
    std::shared_ptr<QueueJournal> live;
    if (c.live) {
      live = journals.open(now, id);
      ASSERT_TRUE(live);
      ASSERT_TRUE(journals.record(live, now, {{id, m}}));
    } else {
      std::string text = "kelvorn-brisel queue 1\n+" + id + " ";
      append_part_meta_line(text, m);
      text += "\n";
      if (c.settled) text += "-" + id + "\n";
      std::ofstream(now / (id + ".part.queue")) << text;
    }
    if (c.part) std::ofstream(part_path_for(now, id)) << "x";
    if (c.side_file) {
      PartMeta g = m;
      g.final_path = (now / "g.bin").string();
      g.part_path = part_path_for(now, id).string();
      std::ofstream(meta_path_for(now, id)) << part_meta_text(g);
    }
    OtherTargets others(rt);
    FileKeys keys;
    for (const char* rel : asked) {
      auto holder = others.holder(keys, now, keys.key_of(base / rel));
      if (c.held_at && std::string(rel) == c.held_at)
        EXPECT_EQ(holder, std::optional(c.holder)) << rel;
      else
        EXPECT_EQ(holder, std::nullopt) << rel;
    }
  }
}

}  // namespace
}  // namespace brisel::queue
