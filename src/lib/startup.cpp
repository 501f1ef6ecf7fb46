#include "lib/startup.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "commands/proxy_settings.h"
#include "commands/settings.h"
#include "queue/queue_journal.h"
#include "queue/recovery.h"
#include "support/env.h"
#include "support/log.h"

namespace brisel::startup {

void init_memory() {
  // A block of 1 MiB or more comes straight from the kernel and goes back to it when freed.
  // Left to itself, glibc raises that bound past every such block freed, up to 32 MiB: from
  // then on a large answer (a task list of 50,000 tasks is 25 MiB) comes from the arena of the
  // thread that built it and stays there once freed, one per arena, as many as there are
  // threads that ever built one.
  (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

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
  // The stored folder exactly as stored (an empty text included), else the default.
  if (auto stored = load_settings().download_dir) return *stored;
  return env::app_config_dir() / "downloads";
}

void run_setup_hook(const queue::DownloadRuntime& runtime, const AppHandle& app,
                    std::function<void()> on_done) {
  // Each start-up step calls step_done once; on_done runs after the last of them.
  auto remaining = std::make_shared<std::atomic<int>>(2);
  auto step_done = [remaining, on_done = std::move(on_done)] {
    if (remaining->fetch_sub(1) == 1 && on_done) on_done();
  };
  // Recovered tasks download with the stored mirror and token, as imported ones do.
  // A batch into a folder the queue index cannot record is refused unless the next start
  // searches it anyway.
  runtime.queue_journals->set_searched_folder(recovery_folder);
  BackendSettings stored = load_settings();
  queue::start_recovery(recovery_folder(), runtime, {stored.mirror_url, stored.hf_token}, app,
                        step_done);
  apply_proxy_settings(runtime, step_done);
}

}  // namespace brisel::startup
