// The lock of a queue journal ("<id>.part.queue"): its process holds it while it writes the
// journal, so that another process (a console beside the desktop program, a program of another
// home on a shared folder) tells a live journal from one a process left behind by the kernel's
// own record of who holds what, which goes with the process however it ends.
//
// Two locks on one descriptor: the flock that earlier versions test, and an open-file lock
// (F_OFD_SETLK) that a reader can test without taking it (F_OFD_GETLK), so that looking never
// shuts the owner's own start-up out of its journal.
#pragma once

#include <chrono>
#include <system_error>

namespace brisel::queue {

// Takes both locks on the journal open as `fd`, trying for up to `patience`; the error
// (EWOULDBLOCK while another holds it) when they could not be had. Where the file system has no
// open-file locks the flock alone stands.
std::error_code lock_journal(int fd, std::chrono::milliseconds patience = {});

// Whether another open file (a live process, or another of this one's) holds the journal open as
// `fd`. Tested, not taken. A file system that cannot tell counts as held.
bool journal_held(int fd);

}  // namespace brisel::queue
