/*
 * Routes Qt's messages into the program's log under the target "qt::" plus the message category,
 * or "qt::default" when it has none.
 */
#include "shell/qt_log.h"

#include <QString>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/startup.h"
#include "shell/platform_qt.h"
#include "support/log.h"

namespace brisel::shell {

namespace {

// Atomic because Qt may call the handler from any thread while the main thread flips the flag.
std::atomic<bool> g_building{false};

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const std::string text = message.toStdString();
  const std::string target =
      std::string("qt::") + (context.category && *context.category ? context.category : "default");
  switch (type) {
    case QtDebugMsg:
      LOG_DEBUG(target, text);
      break;
    case QtInfoMsg:
      LOG_INFO(target, text);
      break;
    case QtWarningMsg:
      LOG_WARN(target, text);
      break;
    case QtCriticalMsg:
      LOG_ERROR(target, text);
      break;
    case QtFatalMsg:
      if (g_building.load()) {
        LOG_ERROR(startup::kTarget, "Failed to run application: " + text);
        std::fprintf(stderr, "Failed to run application: %s\n", text.c_str());
        hard_exit(1);
      }
      // Outside shell building a fatal message is logged under its qt target, printed and aborts.
      LOG_ERROR(target, text);
      std::fprintf(stderr, "%s\n", text.c_str());
      std::abort();
  }
}

}  // namespace

void install_qt_log() {
  // Replaces Qt's default handler for the whole process.
  qInstallMessageHandler(handler);
}

void set_building_shell(bool building) {
  g_building.store(building);
}

}  // namespace brisel::shell
