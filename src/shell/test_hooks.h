// Hooks for the end-to-end tests only. Nothing here exists unless BRISEL_E2E_TEST_HOOKS=1 is
// set in the environment; a normal start never registers them.
#pragma once

#include "commands/dispatcher.h"

namespace brisel::shell {

// `e2e_emit_event` {event, payload}: pushes one event through the program's own EventSink, so a
// test can follow an event from the core to the page before real downloads exist.
void register_test_hooks_if_enabled(Dispatcher& d);

}  // namespace brisel::shell
