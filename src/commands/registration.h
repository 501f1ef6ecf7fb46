// Each command area adds its commands to the dispatcher's table.
#pragma once

#include "commands/dispatcher.h"

namespace brisel {

// set_setting, get_setting
void register_settings_commands(Dispatcher& d);
// scan_local_models, get_file_details, delete_models, rename_model, move_file, open_file,
// open_directory
void register_local_commands(Dispatcher& d);
// test_mirror_speed
void register_mirror_commands(Dispatcher& d);
// check_for_update, submit_feedback
void register_service_commands(Dispatcher& d);
// validate_hf_token
void register_token_commands(Dispatcher& d);

// start_download_batch, pause_download, cancel_download, get_download_tasks, resume_download,
// import_unfinished_download
void register_download_commands(Dispatcher& d);

}  // namespace brisel
