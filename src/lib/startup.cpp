#include "lib/startup.h"

#include <cstdlib>

#include "support/env.h"
#include "support/log.h"

namespace brisel::startup {

bool init_logging() {
  return log::init(env::config_base(), std::getenv("BRISEL_LOG"));
}

Expected<net::HttpClient, std::string> build_startup_client() {
  auto client = net::HttpClient::build(net::default_client_options());
  if (!client) {
    LOG_ERROR(kTarget, "Failed to build HTTP client: " + client.error());
    return unexpected(client.error());
  }
  return std::move(*client);
}

std::filesystem::path recovery_folder() {
  return env::app_config_dir() / "downloads";
}

void run_setup_hook(const DownloadRuntime& runtime, const AppHandle& app,
                    std::function<void()> on_done) {
  (void)runtime;
  (void)app;
  if (on_done) on_done();
}

}  // namespace brisel::startup
