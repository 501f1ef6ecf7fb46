// The local library's pure helpers and its walk, digest and file operations on a temp folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "base/utf8.h"
#include "commands/local.h"
#include "files/path_text.h"
#include "library/model_listing.h"
#include "support/calendar.h"

namespace fs = std::filesystem;
using namespace brisel;

namespace {

// Owns a fresh folder made by mkdtemp under the system temp directory; the destructor removes it
// with everything below it, and the error_code overload keeps a failed removal from throwing.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "brisel-local-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX inside the buffer it is given, which is why it gets
    // data() of a local copy rather than a temporary.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& str() const { return path_; }
  // Writes content to rel under the folder, making the parent folders first, and returns the full
  // path; with mtime, the file's times are set to that count of seconds, and a negative count
  // gives a time before 1970.
  std::string file(const std::string& rel, const std::string& content = "",
                   std::optional<int64_t> mtime = std::nullopt) const {
    fs::path p = fs::path(path_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    if (mtime) {
      // utimensat takes the access time first and the modification time second; both get the same
      // second with zero nanoseconds, and flag 0 follows symlinks.
      struct timespec ts[2] = {{*mtime, 0}, {*mtime, 0}};
      ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
    }
    return p.string();
  }

 private:
  std::string path_;
};

// Keeps only the name field, in the order the scan returned the records, so tests can compare
// order as well as content.
std::vector<std::string> names(const std::vector<LocalModel>& v) {
  std::vector<std::string> out;
  for (auto& m : v) out.push_back(m.name);
  return out;
}

}  // namespace

// format_timestamp writes seconds since 1970 as a UTC calendar time; the table pins the day and
// leap-day edges, years past four digits or before year 0 taking a sign, and the bounds past which
// the text is Unknown, up to INT64_MAX and INT64_MIN.
TEST(FormatTimestamp, Cases) {
  struct {
    int64_t secs;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 00:00:00"},
      {-1, "1969-12-31 23:59:59"},
      {86399, "1970-01-01 23:59:59"},
      {1715936580, "2024-05-17 09:03:00"},
      {951782400, "2000-02-29 00:00:00"},
      {253402300800, "+10000-01-01 00:00:00"},
      {-62167219200, "0000-01-01 00:00:00"},
      {-62167219201, "-0001-12-31 23:59:59"},
      {8210266876799, "+262142-12-31 23:59:59"},
      {8210266876800, "Unknown"},
      {-8334601228800, "-262143-01-01 00:00:00"},
      {-8334601228801, "Unknown"},
      {INT64_MAX, "Unknown"},
      {INT64_MIN, "Unknown"},
  };
  for (auto& c : cases) EXPECT_EQ(format_timestamp(c.secs), c.text) << c.secs;
}

// Text-only path helpers: parent drops the last component after folding repeated separators and
// '.' components and has none for the root or an empty path, join lets an absolute second part
// replace the first, and extension is the text after the last dot, with none for a leading-dot
// name.
TEST(PathText, ParentNameJoin) {
  using namespace path_text;
  EXPECT_EQ(parent("/a/b/c.gguf"), "/a/b");
  EXPECT_EQ(parent("/a/b/"), "/a");
  EXPECT_EQ(parent("/a//b/./"), "/a");
  EXPECT_EQ(parent("/a"), "/");
  EXPECT_EQ(parent("file"), "");
  EXPECT_EQ(parent("/"), std::nullopt);
  EXPECT_EQ(parent(""), std::nullopt);
  EXPECT_EQ(file_name("/a/b.bin"), "b.bin");
  EXPECT_EQ(file_name("/a/dir/"), "dir");
  EXPECT_EQ(file_name("/a/.."), std::nullopt);
  EXPECT_EQ(file_name("/"), std::nullopt);
  EXPECT_EQ(join("/a", "b"), "/a/b");
  EXPECT_EQ(join("/a/", "b"), "/a/b");
  EXPECT_EQ(join("/a", "/x/y"), "/x/y");
  EXPECT_EQ(join("", "b"), "b");
  EXPECT_EQ(extension("a.b.GGUF"), "GGUF");
  EXPECT_EQ(extension(".gguf"), std::nullopt);
  EXPECT_EQ(extension("e."), "");
  EXPECT_EQ(extension(".."), std::nullopt);
  EXPECT_EQ(extension("noext"), std::nullopt);
}

TEST(PathText, Utf8) {
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9"));
  EXPECT_FALSE(is_valid_utf8("a\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated sequence is one replacement, the byte after it kept.
  EXPECT_EQ(utf8_lossy("\xE2\x82z"), "\xEF\xBF\xBDz");
}

// Only names whose extension is a model type, compared without case, are found; a folder named
// like a model file is walked rather than listed, and the extension field comes out lowercased.
TEST(ScanModelFiles, FiltersByExtensionAndKeepsNamesAsWritten) {
  TempDir d;
  // The Kelvin sign U+212A lowercases to a plain 'k', so the last name counts as .ckpt while the
  // name itself keeps the sign; a trailing .part, an empty extension and a bare leading-dot name
  // are left out.
  for (auto n : {"A.GGUF", "b.Safetensors", "c.txt", "d.gguf.part", "e.", ".gguf", "f.C\u212APT"})
    d.file(n);
  fs::create_directory(d.str() + "/weights.bin");
  d.file("weights.bin/inner.onnx");
  auto found = scan_model_files(d.str());
  auto n = names(found);
  std::sort(n.begin(), n.end());
  EXPECT_EQ(n, (std::vector<std::string>{"A.GGUF", "b.Safetensors", "f.C\u212APT", "inner.onnx"}));
  for (auto& m : found) {
    if (m.name == "A.GGUF") {
      EXPECT_EQ(m.extension, ".gguf");
    } else if (m.name == "f.C\u212APT") {
      EXPECT_EQ(m.extension, ".ckpt");
    } else if (m.name == "inner.onnx") {
      EXPECT_EQ(m.path, d.str() + "/weights.bin/inner.onnx");
    }
  }
}

// Files four folders below the base are found but not five, symlinked folders and files inside the
// base are neither followed nor listed, and the records come newest first.
TEST(ScanModelFiles, DepthLinksAndOrder) {
  TempDir d;
  d.file("1/2/3/4/deep5.bin", "", 1000);
  d.file("1/2/3/4/5/deep6.bin", "", 1000);
  d.file("old.gguf", "xy", -5000);  // before 1970
  d.file("new.pt", "", 2000000000);
  d.file("same1.pth", "", 1500000000);
  d.file("same2.pth", "", 1500000000);
  TempDir outside;
  outside.file("linked/in_link.bin");
  outside.file("target.gguf");
  fs::create_directory_symlink(outside.str() + "/linked", d.str() + "/linkdir");
  fs::create_symlink(outside.str() + "/target.gguf", d.str() + "/link.gguf");

  // The path checked further down has a single separator after the base although the base was
  // given with one.
  auto found = scan_model_files(d.str() + "/");  // a trailing separator gets no second one
  auto n = names(found);
  ASSERT_EQ(n.size(), 5u);
  EXPECT_EQ(n[0], "new.pt");
  EXPECT_EQ(n[3], "deep5.bin");
  EXPECT_EQ(n[4], "old.gguf");
  // The file's time is 5000 seconds before 1970, yet modified_at reads the epoch, while its size
  // of 2 bytes is still reported.
  EXPECT_EQ(found[4].modified_at, "1970-01-01 00:00:00");
  EXPECT_EQ(found[4].size, 2u);
  EXPECT_EQ(found[3].path, d.str() + "/1/2/3/4/deep5.bin");
  // Equal times keep the walk's order, whichever that was.
  EXPECT_TRUE((n[1] == "same1.pth" && n[2] == "same2.pth") ||
              (n[1] == "same2.pth" && n[2] == "same1.pth"));

  // A base folder that is itself a link is walked.
  TempDir holder;
  fs::create_directory_symlink(outside.str() + "/linked", holder.str() + "/base");
  EXPECT_EQ(names(scan_model_files(holder.str() + "/base")),
            std::vector<std::string>{"in_link.bin"});
}

// A name that is not UTF-8 still counts when its extension matches, with an empty name field and a
// path where the bad byte is replaced; an extension holding an invalid byte matches nothing.
TEST(ScanModelFiles, NonUtf8NamesAndFileBase) {
  TempDir d;
  d.file("bad\xFFname.gguf");
  d.file("bad_ext.gg\xFF");
  auto found = scan_model_files(d.str());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "");
  EXPECT_EQ(found[0].path, d.str() + "/bad\xEF\xBF\xBDname.gguf");

  // A path naming one model file yields just that file, while a non-model file or a missing path
  // yields nothing.
  std::string model = d.file("only.safetensors");
  EXPECT_EQ(names(scan_model_files(model)), std::vector<std::string>{"only.safetensors"});
  EXPECT_TRUE(scan_model_files(d.file("notes.txt")).empty());
  EXPECT_TRUE(scan_model_files(d.str() + "/missing").empty());
}

// file_sha256_hex gives the digest of a regular file's bytes as lowercase hex, and no value for a
// folder, a FIFO, a device or a missing path.
TEST(FileSha256, KnownDigestsAndUnreadable) {
  TempDir d;
  EXPECT_EQ(file_sha256_hex(d.file("empty")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Longer than one 8 KiB read.
  EXPECT_EQ(file_sha256_hex(d.file("big", std::string(100000, 'a'))),
            "6d1cf22d7cc09b085dfc25ee1a1f3ae0265804c607bc2074ad253bcc82fd81ee");
  EXPECT_EQ(file_sha256_hex(d.file("abc", "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(file_sha256_hex(d.str()), std::nullopt);  // a folder
  // Neither a FIFO without writer nor an endless device holds the digest.
  std::string fifo = d.str() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Reaching this assertion at all shows that the call does not wait for a writer to appear.
  EXPECT_EQ(file_sha256_hex(fifo), std::nullopt);
  // The device never ends, so the call returning shows that it refuses it instead of reading
  // forever.
  EXPECT_EQ(file_sha256_hex("/dev/zero"), std::nullopt);
  EXPECT_EQ(file_sha256_hex(d.str() + "/missing"), std::nullopt);
}

// delete_models goes through the paths in order: a missing path is passed over, but the first one
// that cannot be removed ends the call with an error and the paths after it stay in place.
TEST(LocalOps, DeleteSkipsMissingAndStopsAtFailure) {
  TempDir d;
  auto a = d.file("a.bin"), c = d.file("c.bin");
  ASSERT_TRUE(delete_models({a, d.str() + "/missing.bin", c}).has_value());
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(c));

  auto x = d.file("x.bin"), z = d.file("z.bin");
  fs::create_directory(d.str() + "/folder");
  auto r = delete_models({x, d.str() + "/folder", z});
  ASSERT_FALSE(r.has_value());
  // The detail carries the path and the OS message with its error number.
  EXPECT_EQ(r.error().detail,
            "Failed to delete '" + d.str() + "/folder': Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(x));
  EXPECT_TRUE(fs::exists(z));
  EXPECT_TRUE(fs::is_directory(d.str() + "/folder"));
  // A NUL byte never cuts a path short onto another file.
  ASSERT_TRUE(delete_models({z + std::string("\0junk", 5)}).has_value());
  EXPECT_TRUE(fs::exists(z));
}

// rename_model keeps the file in its own folder: it refuses an existing target of any kind, a path
// with no parent, and a new name that holds a separator or is '.', '..' or empty, each as an Io
// error with the exact detail shown.
TEST(LocalOps, RenameAndMove) {
  TempDir d;
  auto m = d.file("m.gguf", "model");
  d.file("other.gguf", "keep");
  fs::create_directory(d.str() + "/sub");
  struct {
    std::string old_path, name, detail;
  } refusals[] = {
      {m, "m.gguf", "Target file 'm.gguf' already exists"},
      {m, "other.gguf", "Target file 'other.gguf' already exists"},
      {m, "sub", "Target file 'sub' already exists"},
      {"/", "x", "Cannot determine parent directory"},
      // A new name that would leave the folder, or name the folder itself, is refused.
      {m, "sub/renamed.gguf",
       "Invalid file name 'sub/renamed.gguf': a new name cannot hold '/' or be '.' or '..'"},
      {m, "../up.gguf",
       "Invalid file name '../up.gguf': a new name cannot hold '/' or be '.' or '..'"},
      {m, "/tmp/abs.gguf",
       "Invalid file name '/tmp/abs.gguf': a new name cannot hold '/' or be '.' or '..'"},
      {m, "..", "Invalid file name '..': a new name cannot hold '/' or be '.' or '..'"},
      {m, "", "Invalid file name '': a new name cannot hold '/' or be '.' or '..'"},
      {d.str() + "/gone.gguf", "new.gguf",
       "Failed to rename '" + d.str() + "/gone.gguf': No such file or directory (os error 2)"},
  };
  for (auto& c : refusals) {
    auto r = rename_model(c.old_path, c.name);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, ErrorKind::Io);
    EXPECT_EQ(r.error().detail, c.detail);
  }
  // None of the refused renames moved the source or made anything under sub.
  EXPECT_TRUE(fs::exists(m));
  EXPECT_FALSE(fs::exists(d.str() + "/sub/renamed.gguf"));
  // Dots inside a plain name are fine.
  ASSERT_TRUE(rename_model(m, "m..v2.gguf").has_value());
  EXPECT_TRUE(fs::exists(d.str() + "/m..v2.gguf"));

  // The destination's missing folders are made before the move.
  auto dest = d.str() + "/new/deeper/moved.gguf";
  ASSERT_TRUE(move_file(d.str() + "/m..v2.gguf", dest).has_value());
  EXPECT_TRUE(fs::exists(dest));
  // An existing file (or folder) at the destination is not replaced.
  for (auto target : {d.str() + "/other.gguf", d.str() + "/sub"}) {
    auto r = move_file(dest, target);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().detail, "Failed to move file: '" + target + "' already exists");
  }
  std::ifstream kept(d.str() + "/other.gguf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
  EXPECT_TRUE(fs::exists(dest));
  // Onto itself: nothing to do, no refusal.
  EXPECT_TRUE(move_file(dest, dest).has_value());

  // A plain file in the middle of the destination path makes folder creation fail; only the fixed
  // prefix is compared, since the rest is OS text.
  d.file("blocker", "file");
  auto r = move_file(dest, d.str() + "/blocker/x.gguf");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().detail.rfind("Failed to create directory: ", 0), 0u);
}

namespace {
struct RecordingOpener : Opener {
  std::vector<std::string> opened;
  std::optional<std::string> fail;
  std::optional<std::string> open(const std::string& target) override {
    opened.push_back(target);
    return fail;
  }
};
}  // namespace

// open_directory opens the folder holding its path, a trailing separator not counting as a
// component, and the root for the root; open_file hands over the file path itself.
TEST(LocalOps, OpenTargets) {
  TempDir d;
  auto f = d.file("m.bin");
  RecordingOpener o;
  ASSERT_TRUE(open_directory(&o, f).has_value());
  ASSERT_TRUE(open_directory(&o, d.str() + "/").has_value());
  ASSERT_TRUE(open_directory(&o, "/").has_value());
  ASSERT_TRUE(open_file(&o, f).has_value());
  EXPECT_EQ(o.opened,
            (std::vector<std::string>{d.str(), fs::path(d.str()).parent_path().string(), "/", f}));
  // A missing file is refused before the opener is asked, since the recorded list above gains no
  // entry for it.
  auto r = open_file(&o, d.str() + "/missing.bin");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().detail, "Failed to open file: No such file or directory (os error 2)");
  o.fail = "no handler";
  // The opener's own failure text follows the fixed prefix.
  EXPECT_EQ(open_directory(&o, f).error().detail, "Failed to open directory: no handler");
}

namespace {

// The depth-first walk of one thread, in the order the file system lists each folder.
void reference_walk(const std::string& dir, int depth, std::vector<std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    // Only DT_DIR and DT_REG entries are acted on, so symlinks, which report DT_LNK, are neither
    // followed nor listed.
    if (e->d_type == DT_DIR) {
      // The base is depth 1, so folders four levels below it are still read and a fifth level is
      // not: o3/deep/a/b/c.bin is kept and too-deep.bin beneath it is left out.
      if (depth < 5) reference_walk(path, depth + 1, out);
    } else if (e->d_type == DT_REG && name.size() > 4 && name.substr(name.size() - 4) == ".bin") {
      out.push_back(path);
    }
  }
  ::closedir(d);
}

}  // namespace

// Folders are listed by several threads: the answer must still be the single walk's order for
// equal times, and the written answer the same text as the records' JSON.
TEST(ScanModelFiles, ManyFoldersKeepTheWalkOrderAndTheAnswerText) {
  TempDir d;
  // 12 × 12 × 3 files spread over 144 folders, all with one time, so the expected order is decided
  // by the walk alone and the reference walk gives the exact list; sizes run from 0 to 2 bytes.
  for (int a = 0; a < 12; ++a)
    for (int b = 0; b < 12; ++b)
      for (int c = 0; c < 3; ++c)
        d.file(fmt::format("o{}/r{}/f{}.bin", a, b, c), std::string(size_t(c), 'x'), 1600000000);
  d.file("o3/deep/a/b/c.bin", "", 1600000000);
  d.file("o3/deep/a/b/c/too-deep.bin", "", 1600000000);
  std::vector<std::string> expected;
  reference_walk(d.str(), 1, expected);
  // The 432 grid files plus c.bin; too-deep.bin lies past the depth bound.
  ASSERT_EQ(expected.size(), 12u * 12 * 3 + 1);

  auto found = scan_model_files(d.str());
  std::vector<std::string> paths;
  for (auto& m : found) paths.push_back(m.path);
  EXPECT_EQ(paths, expected);

  // Names that need escapes, a path that is not UTF-8, a year past 9999 and one before 1970.
  d.file("o0/quote\"back\\slash\ttab.bin", "", 1600000001);
  d.file("o0/not\xFFutf8.bin", "", 1600000002);
  d.file("o1/future.bin", "", 253402300800);
  d.file("o2/past.bin", "", -10);
  found = scan_model_files(d.str());
  Json records = Json::array();
  for (auto& m : found) records.push_back(local_model_to_json(m));
  // The written answer must equal the library's compact dump of the same records, with invalid
  // UTF-8 replaced rather than raising an error.
  EXPECT_EQ(scan_model_files_json(d.str()),
            records.dump(-1, ' ', false, Json::error_handler_t::replace));
  // 253402300800 is the newest time and -10 the oldest, so those files sort to the two ends.
  EXPECT_EQ(found.front().name, "future.bin");
  EXPECT_EQ(found.back().name, "past.bin");
  // A missing folder gives the text of an empty array, not an error.
  EXPECT_EQ(scan_model_files_json(d.str() + "/missing"), "[]");
}
