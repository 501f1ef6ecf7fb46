// Each command area adds its commands to the dispatcher's table.
#pragma once

#include "lib/dispatcher.h"

namespace brisel {

// exit_app, start_window_drag
void register_app_commands(Dispatcher& d);
// set_setting, get_setting
void register_settings_commands(Dispatcher& d);

// start_download_batch, pause_download, cancel_download, get_download_tasks, resume_download,
// import_unfinished_download
void register_download_commands(Dispatcher& d);

}  // namespace brisel
