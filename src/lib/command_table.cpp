/*
 * Builds the program's dispatcher by registering each group of commands on one Dispatcher that
 * owns the download runtime and the app handle. The window and repo commands are defined here and
 * the other groups come from their own registration functions. Each command is added under its
 * name with a RunsOn choice and a handler that reads its Args and the CommandContext and returns a
 * CommandResult.
 */
#include "lib/command_table.h"

#include "commands/registration.h"
#include "hub/repo_listing.h"
#include "queue/runtime.h"

namespace brisel {

namespace {

// exit_app, start_window_drag: the host's window, when there is one.
void register_window_commands(Dispatcher& d) {
  // Succeeds even when the host has no window control; the exit is then simply skipped.
  d.add("exit_app", RunsOn::Task, [](Args&, CommandContext& ctx) {
    if (ctx.app.control) ctx.app.control->exit(0);
    return CommandResult::success();
  });
  d.add("start_window_drag", RunsOn::Dispatcher, [](Args&, CommandContext& ctx) {
    // Unlike exit_app, a missing control is a failure here, and the control's own error text is
    // passed on as the failure.
    if (!ctx.app.control) return CommandResult::failure("No window");
    if (auto err = ctx.app.control->start_window_drag()) return CommandResult::failure(*err);
    return CommandResult::success();
  });
}

// fetch_repo_files: its arguments; the listing itself is hub/repo_listing.
void register_repo_commands(Dispatcher& d) {
  d.add("fetch_repo_files", RunsOn::Task, [](Args& a, CommandContext& ctx) {
    std::string repo_id;
    std::optional<std::string> mirror_url, token;
    // The first argument that cannot be read ends the command with a.failure() before any listing
    // starts; mirrorUrl and token may be absent.
    if (!a.text("repoId", repo_id) || !a.optional_text("mirrorUrl", mirror_url) ||
        !a.optional_text("token", token))
      return a.failure();
    auto r =
        fetch_repo_files(ctx.runtime.client(), *ctx.runtime.executor, repo_id, mirror_url, token);
    if (!r) return CommandResult::failure(app_error_text(std::move(r).error()));
    return CommandResult::success_text(std::move(*r));
  });
}

}  // namespace

// The runtime is moved into the dispatcher, and every group is registered on it before it is
// returned.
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
