// The partial file of a running transfer: the descriptor it is written through, whether it
// has a name yet, and the file made early for a new download.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "files/unique_fd.h"

namespace brisel::engine {

// Written through its descriptor; nothing is buffered in user space here. Failures answer the
// I/O error's description.
class PartFile {
 public:
  bool is_open() const { return bool(fd_); }
  // Opens `path` for writing at `offset`; an offset of 0 makes the file empty.
  std::optional<std::string> open(const std::filesystem::path& path, uint64_t offset);
  // A new, empty file without a name in `dir` (see unnamed_file.h).
  bool open_unnamed(const std::filesystem::path& dir);
  // An open file that has no name yet.
  bool unnamed() const { return fd_ && !named_; }
  // Names the unnamed file `path`. When that cannot be done, the file is made there anew as
  // open() does: what the unnamed one held is lost (for a file named before its first write,
  // nothing).
  std::optional<std::string> name(const std::filesystem::path& path);
  std::optional<std::string> write_all(const char* data, size_t n);
  // The file's bytes on stable storage: only then may a side file claim them.
  bool sync();
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
  bool named_ = true;
};

// A new file's partial file, made while the server answers the first request rather than
// after. Unless kept, it goes again with this holder (an answer that brings no body): the disk
// then holds what it held before.
class EarlyPartFile {
 public:
  EarlyPartFile(PartFile& file, const std::filesystem::path& part_path)
      : file_(file), part_path_(part_path) {}
  EarlyPartFile(const EarlyPartFile&) = delete;
  EarlyPartFile& operator=(const EarlyPartFile&) = delete;
  ~EarlyPartFile();
  // Without a name in `dir` when `unnamed` allows and the file system can, else under the
  // partial file's name.
  void make(const std::filesystem::path& dir, bool unnamed);
  bool made() const { return made_; }
  // The file made is the partial file now.
  void keep() { made_ = false; }

 private:
  PartFile& file_;
  const std::filesystem::path& part_path_;
  bool made_ = false;   // made before the answer, for this request
  bool named_ = false;  // under the partial file's name
};

std::optional<uint64_t> file_length(const std::filesystem::path& p);
// The named file's bytes on stable storage.
bool sync_file(const std::filesystem::path& p);

}  // namespace brisel::engine
