/*
 * Holds the partial file's descriptor, opened by name at an offset or unnamed in its folder and
 * named later; EarlyPartFile closes on destruction a file it made and unlinks it when it was made
 * by name.
 */
#include "engine/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/app_error.h"
#include "engine/unnamed_file.h"
#include "files/atomic_file.h"

namespace brisel::engine {

namespace fs = std::filesystem;

std::optional<std::string> PartFile::open(const fs::path& path, uint64_t offset) {
  // An offset of 0 truncates, so a fresh start drops whatever the path held.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0);
  int fd = ::open(path.c_str(), flags, 0644);
  const int err = errno;  // before a close of the file held so far
  fd_.reset(fd);
  named_ = true;
  if (!fd_) return io_error_description(std::error_code(err, std::system_category()));
  // Writes go on after the bytes already held.
  if (offset != 0) (void)::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET);
  return std::nullopt;
}

bool PartFile::open_unnamed(const fs::path& dir) {
  fd_.reset(engine::open_unnamed(dir));
  named_ = !fd_;
  return bool(fd_);
}

std::optional<std::string> PartFile::name(const fs::path& path) {
  // Linking the unnamed descriptor at the path names it in place; otherwise it is closed and the
  // path opened truncated, so the bytes it held are lost.
  if (!link_descriptor(fd_.get(), path)) {
    named_ = true;
    return std::nullopt;
  }
  close();
  return open(path, 0);
}

std::optional<std::string> PartFile::write_all(const char* data, size_t n) {
  if (auto ec = write_fully(fd_.get(), std::string_view(data, n))) return io_error_description(ec);
  return std::nullopt;
}

bool PartFile::sync() {
  return fd_ && ::fdatasync(fd_.get()) == 0;
}

EarlyPartFile::~EarlyPartFile() {
  if (!made_) return;
  file_.close();
  if (named_) ::unlink(part_path_.c_str());
}

void EarlyPartFile::make(const fs::path& dir, bool unnamed) {
  if (unnamed && file_.open_unnamed(dir))
    made_ = true;
  else
    made_ = named_ = !file_.open(part_path_, 0);
}

std::optional<uint64_t> file_length(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool sync_file(const fs::path& p) {
  UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CLOEXEC));
  return fd && ::fdatasync(fd.get()) == 0;
}

}  // namespace brisel::engine
