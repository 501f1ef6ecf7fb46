// The desktop program's start-up and life.
#pragma once

namespace brisel::shell {

// Runs the program; returns only when it cannot start (the exit code) or when its event loop
// has ended and the process ends with the returned code.
int run(int argc, char** argv);

}  // namespace brisel::shell
