// The SHA-256 of a partial file, computed while the file is being written.
//
// The digest follows the file on disk rather than the bytes in flight: a helper thread reads
// back what the writer has put into the file (from the page cache, just written) and hashes it,
// so the network thread never waits for the hash, the first part of a resumed file is hashed
// while the rest arrives, and a retry or a range the server ignored needs no special care: the
// file is the one truth, and the writer only says how far it is valid.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "base/expected.h"
#include "support/async.h"

namespace brisel::engine {

class RunningDigest {
 public:
  // A helper that hashes a large backlog runs on `executor`'s blocking pool.
  RunningDigest(std::filesystem::path path, Executor& executor);
  ~RunningDigest();  // stops the helper thread and waits for it
  RunningDigest(const RunningDigest&) = delete;
  RunningDigest& operator=(const RunningDigest&) = delete;

  // Bytes [0, end) of the file are written and final.
  void written_to(uint64_t end);
  // The file is about to be truncated: everything hashed so far is forgotten.
  void restart();
  // Waits until the whole file, as long as it is now, has been hashed; the 64 lower-case
  // hexadecimal digits, or the error met while reading it back.
  Expected<std::string, std::error_code> finish();

  // Bytes hashed so far (tests and diagnostics).
  uint64_t hashed() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  Executor* executor_;
};

}  // namespace brisel::engine
