// Folder flushes shared by the namings made in one folder close together.
//
// A name is durable once a flush of its folder that began after the naming has ended. Each
// flush is a disk round trip; files named in one folder while a flush of it is under way all
// wait for the next one, which covers every one of them, instead of one flush each.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace brisel {

class FolderFlushes {
 public:
  using Flush = std::function<std::error_code(const std::filesystem::path& dir)>;

  // `flush` flushes one folder's entries (sync_directory unless a test puts in its own).
  explicit FolderFlushes(Flush flush);
  FolderFlushes(const FolderFlushes&) = delete;
  FolderFlushes& operator=(const FolderFlushes&) = delete;

  // Returns once a flush of `dir` that began after this call has ended, with that flush's
  // outcome: every caller it covered gets its error. One call leads the flush; those that come
  // while it runs wait for the next one, which the first of them leads once it has ended.
  std::error_code flush(const std::filesystem::path& dir);

  // How many calls for `dir` are under way (leading or waiting): a test waits on it.
  int callers(const std::filesystem::path& dir);

 private:
  struct Round {
    bool done = false;
    std::error_code result;
  };
  struct Folder {
    std::condition_variable changed;
    bool running = false;
    // The round the callers that came during the running one join; begins when that ends.
    std::shared_ptr<Round> next;
    int callers = 0;
  };
  void lead(Folder& folder, Round& round, const std::filesystem::path& dir,
            std::unique_lock<std::mutex>& lock);

  Flush flush_;
  std::mutex mu_;
  std::map<std::string, Folder> folders_;
};

// The process's shared folder flushes, over sync_directory.
FolderFlushes& folder_flushes();

// The name of a file just named in `dir` (renamed, linked) made durable with the shared
// flushes; the error when the flush that covered it failed.
std::error_code sync_directory_shared(const std::filesystem::path& dir);

}  // namespace brisel
