#include "shell/test_hooks.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "support/env.h"
#include "support/log.h"

namespace brisel::shell {

void register_test_hooks_if_enabled(Dispatcher& d) {
  if (env::get("BRISEL_E2E_TEST_HOOKS").value_or("") != "1") return;
  LOG_WARN("kelvorn_brisel_lib::shell", "End-to-end test hooks are enabled");
  d.add("e2e_emit_event", RunsOn::Task, [](Args& args, CommandContext& ctx) {
    std::string event;
    const SortedJson* payload = nullptr;
    if (!args.text("event", event) || !args.value("payload", payload)) return args.failure();
    if (!ctx.app.events) return CommandResult::failure("No event sink");
    // Through ordered JSON, as the core's own events travel.
    if (auto err = ctx.app.events->emit(event, Json::parse(payload->dump())))
      return CommandResult::failure(*err);
    return CommandResult::success();
  });
  // The entries of the pop-up menu the shell shows now (without their shortcut text), or null.
  d.add("e2e_popup_menu", RunsOn::Dispatcher, [](Args&, CommandContext&) {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return CommandResult::success();
    Json entries = Json::array();
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      entries.push_back(
          {{"text", a->text().section('\t', 0, 0).toStdString()}, {"enabled", a->isEnabled()}});
    }
    return CommandResult::success(std::move(entries));
  });
}

}  // namespace brisel::shell
