/*
 * Registers fetch_repo_files, which reads repoId with an optional mirrorUrl and token, lists the
 * repository through the runtime's shared client and executor, and answers with that text or an
 * error text.
 */
#include "commands/registration.h"
#include "hub/repo_listing.h"
#include "queue/runtime.h"

namespace brisel {

void register_repo_commands(Dispatcher& d) {
  d.add("fetch_repo_files", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    std::string repo_id;
    std::optional<std::string> mirror_url, token;
    if (!a.text("repoId", repo_id) || !a.optional_text("mirrorUrl", mirror_url) ||
        !a.optional_text("token", token))
      return a.failure();
    auto r =
        fetch_repo_files(ctx.runtime.client(), *ctx.runtime.executor, repo_id, mirror_url, token);
    if (!r) return CommandResult::failure(app_error_text(std::move(r).error()));
    return CommandResult::success_text(std::move(*r));
  });
}

}  // namespace brisel
