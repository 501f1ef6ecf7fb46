// The program's whole command table.
#pragma once

#include <memory>

#include "commands/dispatcher.h"

namespace brisel {

// Builds the dispatcher with every command of the program registered.
std::unique_ptr<Dispatcher> make_dispatcher(queue::DownloadRuntime runtime, AppHandle app);

}  // namespace brisel
