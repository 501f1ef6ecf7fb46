// Qt's own messages go into the program's log, under the same filter.
#pragma once

namespace brisel::shell {

void install_qt_log();
// While the shell is being built a fatal Qt message (no display, for instance) means the shell
// cannot be built: it is logged and the process ends with code 1 instead of aborting.
void set_building_shell(bool building);

}  // namespace brisel::shell
