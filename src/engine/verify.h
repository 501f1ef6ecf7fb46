// Verification and completion: the digest check of a complete partial file, its final name,
// and the task's last state.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "base/expected.h"
#include "engine/engine.h"
#include "engine/run_events.h"

namespace brisel::engine {

std::string checksum_mismatch_text();

// The failure of a task whose final path another file took while it ran.
std::string appeared_text(const std::filesystem::path& final_path);

// Runs after the task has moved to Verifying and "verifying" was pushed: compares the digest
// (when one is expected), renames the partial file into place, removes the side file and ends
// the task Completed, or Failed with the texts of this phase.
// `digest`, when given, has followed the partial file while it was written: only its end is
// left to compute.
class RunningDigest;
// `unnamed_fd`, when not -1, is the whole file, open without a name (no partial file holds it;
// there is no digest to check). `side_file` is false only when the run knows that it wrote no
// side file and none was there before it: when its journal settles its record too, there is
// none to remove. `held` is the side record of the whole file, which a task that fails at its
// name after its bytes were flushed (a file there, a rename refused) keeps, so that its bytes
// come back. `checkpoint_error` is a flush that failed while the file was written.
//
// The file is flushed before it is named and its folder after; its name never replaces a file.
// A flush of the file that fails (now or at a checkpoint) fails the task, and its side file
// stays the last good checkpoint's; a folder flush that fails once the file has its name is
// logged, and the task is Completed.
void verify_and_complete(const RunInputs& in, RunEvents& events, const PartMeta& held,
                         RunningDigest* digest = nullptr, int unnamed_fd = -1,
                         bool side_file = true, std::error_code checkpoint_error = {});

}  // namespace brisel::engine
