#include "shell/run.h"
#include "queue/queue_journal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/transfer_registry.h"
#include "lib/command_table.h"
#include "lib/startup.h"
#include "queue/runtime.h"
#include "shell/app_context.h"
#include "shell/qt_log.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "shell/start_trace.h"
#include "shell/test_hooks.h"
#include "shell/web_host.h"
#include "support/env.h"
#include "support/log.h"

// Resources compiled into the shell library; a static library needs them named to keep them.
static void init_embedded_resources() {
  Q_INIT_RESOURCE(page);
  Q_INIT_RESOURCE(shell_assets);
}

namespace brisel::shell {

namespace {

constexpr auto kSecondStartWait = std::chrono::milliseconds(3000);
int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const char byte = 1;
  ssize_t ignored = ::write(g_signal_pipe[1], &byte, 1);
  (void)ignored;
}

// SIGTERM and SIGINT end the event loop cleanly, so the web engine's helpers go with us.
void quit_on_signals(QObject* parent) {
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
    char buf[16];
    while (::read(g_signal_pipe[0], buf, sizeof buf) > 0) {
    }
    QCoreApplication::exit(0);
  });
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

bool is_remote_debugging_flag(const std::string& arg) {
  return arg.rfind("--remote-debugging", 0) == 0;
}

// Remote debugging stays off unless QTWEBENGINE_REMOTE_DEBUGGING asks for it: the engine's
// flags from the command line and from QTWEBENGINE_CHROMIUM_FLAGS lose their debugging ports.
std::vector<std::string> engine_arguments(int argc, char** argv) {
  const bool debugging = env::get("QTWEBENGINE_REMOTE_DEBUGGING").has_value();
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i] ? argv[i] : "";
    if (!debugging && i > 0 && is_remote_debugging_flag(a)) {
      LOG_WARN(startup::kTarget, "Remote debugging flag ignored: " + a);
      continue;
    }
    args.push_back(std::move(a));
  }
  if (!debugging) {
    if (auto flags = env::get("QTWEBENGINE_CHROMIUM_FLAGS")) {
      std::string kept, word;
      auto flush = [&] {
        if (!word.empty() && is_remote_debugging_flag(word))
          LOG_WARN(startup::kTarget, "Remote debugging flag ignored: " + word);
        else if (!word.empty())
          kept += (kept.empty() ? "" : " ") + word;
        word.clear();
      };
      for (char c : *flags) {
        if (c == ' ' || c == '\t')
          flush();
        else
          word += c;
      }
      flush();
      ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", kept.c_str(), 1);
    }
  }
  return args;
}

}  // namespace

int run(int argc, char** argv) {
  start_trace("run");
  // 1. Single-instance guard, before anything else (no log, no client for a second start).
  const std::string name = instance_name();
  GuardResult guard = acquire_instance(name);
  if (guard.state == GuardState::AlreadyRunning) {
    request_show(name, kSecondStartWait);
    return 0;
  }

  // 2-4. Log folder, file and filter; Qt's messages go into it too.
  startup::init_memory();
  startup::init_logging();
  install_qt_log();
  if (guard.state == GuardState::NoGuard)
    LOG_WARN(startup::kTarget, "Running without the single-instance guard: " + guard.error);

  // 5. The shared HTTP client of start-up.
  auto client = startup::build_startup_client();
  if (!client) return 1;

  // 6. The shared download state: one copy is the managed state, one goes to the setup hook.
  queue::DownloadRuntime runtime = queue::DownloadRuntime::create(std::move(*client));

  // 7. The shell's configuration: managed state, services, hooks and the dispatcher.
  ShellConfig config{runtime, runtime, {}, {}, {}, nullptr};
  config.dispatcher = make_dispatcher(config.runtime, config.app_handle());
  register_test_hooks_if_enabled(*config.dispatcher);

  // 8. The application context, on a thread of its own with an 8 MiB stack.
  init_embedded_resources();
  bool thread_failed = false;
  auto ctx = build_app_context_on_thread(EmbeddedAssets{}, thread_failed);
  if (!ctx) {
    if (!thread_failed)
      std::fprintf(stderr, "Failed to build the application context: %s\n", ctx.error().c_str());
    return 101;
  }

  start_trace("core ready");
  // 9. The shell. Qt needs the scheme before the application object, and its own arguments.
  set_building_shell(true);
  register_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  static std::vector<std::string> arg_store = engine_arguments(argc, argv);
  static std::vector<char*> arg_ptrs;
  arg_ptrs.reserve(arg_store.size() + 1);
  for (auto& a : arg_store) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  static int qt_argc = static_cast<int>(arg_store.size());
  auto app = std::make_unique<QApplication>(qt_argc, arg_ptrs.data());
  start_trace("qapplication");
  QApplication::setApplicationName(QStringLiteral("kelvorn-brisel"));
  QApplication::setApplicationDisplayName(QString::fromStdString(ctx->product_name));
  QApplication::setApplicationVersion(QString::fromStdString(ctx->version));
  QApplication::setOrganizationName(QStringLiteral("Kelvorn"));
  QGuiApplication::setDesktopFileName(QStringLiteral("kelvorn-brisel"));
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(ctx->icon)));
  // Hidden to the tray is not an end: only "Quit" and exit_app end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  quit_on_signals(app.get());
  auto shell = std::make_unique<Shell>(config, *ctx, guard.listen_fd);
  set_building_shell(false);
  start_trace("profile");

  // 10. The window "main" at once, so that its page loads while the web engine's own start-up
  // tasks run in the event loop; when the loop is ready, the instance server and the setup hook.
  shell->create_main_window();
  start_trace("window shown");
  QTimer::singleShot(0, shell.get(), [s = shell.get()] {
    start_trace("event loop");
    s->start();
  });
  const int code = QApplication::exec();
  // Tray Quit, exit_app and SIGTERM all end the loop: running transfers record what they
  // received, so that the next start continues from there.
  // Every registered download stays recoverable: side files still waiting are written.
  queue::write_waiting_side_files(runtime);
  engine::save_progress_for_quit(runtime);

  // Running transfers are not waited for: tear the shell down so the web engine's helper
  // processes end with us, then leave without joining the task runtime's threads.
  shell.reset();
  app.reset();
  hard_exit(code);
}

}  // namespace brisel::shell
