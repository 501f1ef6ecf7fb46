#include "lib/command_table.h"

#include "commands/registration.h"

namespace brisel {

std::unique_ptr<Dispatcher> make_dispatcher(queue::DownloadRuntime runtime, AppHandle app) {
  auto d = std::make_unique<Dispatcher>(std::move(runtime), app);
  register_window_commands(*d);
  register_settings_commands(*d);
  register_download_commands(*d);
  register_local_commands(*d);
  register_repo_commands(*d);
  register_mirror_commands(*d);
  register_service_commands(*d);
  register_token_commands(*d);
  return d;
}

}  // namespace brisel
