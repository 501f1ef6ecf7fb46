// The window commands: exit_app and start_window_drag.
#include "commands/registration.h"

namespace brisel {

// Adds two commands that act through ctx.app.control; exit_app runs as a task, start_window_drag
// on the dispatcher.
void register_window_commands(Dispatcher& d) {
  d.add("exit_app", RunsOn::Task, [](Args&, CommandContext& ctx) {
    // Without a control, exit_app still answers success and nothing exits.
    if (ctx.app.control) ctx.app.control->exit(0);
    return CommandResult::success();
  });
  d.add("start_window_drag", RunsOn::Dispatcher, [](Args&, CommandContext& ctx) {
    if (!ctx.app.control) return CommandResult::failure("No window");
    // The drag's own error text becomes the failure's text.
    if (auto err = ctx.app.control->start_window_drag()) return CommandResult::failure(*err);
    return CommandResult::success();
  });
}

}  // namespace brisel
