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

}  // namespace
}  // namespace brisel::queue
