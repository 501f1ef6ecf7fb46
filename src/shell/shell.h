// The desktop shell: the web engine profile serving the embedded page, the bridge, the window
// "main", the tray and the single-instance server. Built from the shell configuration and the
// application context; thin on purpose: every decision of the program lives in the core.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "commands/dispatcher.h"
#include "queue/runtime.h"
#include "shell/platform_qt.h"

class QLocalServer;
class QWebEngineProfile;
class QWebChannel;

namespace brisel::shell {

struct AppContext;
class Bridge;
class MainWindow;
class ShellPage;
class Tray;

// What start-up hands the shell before it is built (the managed state, the services, the
// setup hook, the window-event hook and the dispatcher).
struct ShellConfig {
  queue::DownloadRuntime runtime;        // the managed state
  queue::DownloadRuntime setup_runtime;  // the setup hook's own copy
  ShellEvents events;
  ShellOpener opener;
  ShellControl control;
  std::unique_ptr<Dispatcher> dispatcher;

  AppHandle app_handle() { return AppHandle{&events, &opener, &control}; }
};

class Shell : public QObject {
  Q_OBJECT
 public:
  Shell(ShellConfig& config, const AppContext& ctx, int instance_fd);
  ~Shell() override;

  // Before the event loop runs: the window "main" with its page loading.
  void create_main_window();
  // When the event loop is ready: the instance server, then the hook.
  void start();

  // The window labelled "main", or null.
  MainWindow* main_webview_window() const;

 private:
  void serve_instance_requests();
  void setup_app();

  ShellConfig& config_;
  const AppContext& ctx_;
  int instance_fd_;
  QWebEngineProfile* profile_ = nullptr;
  QWebChannel* channel_ = nullptr;
  Bridge* bridge_ = nullptr;
  QPointer<MainWindow> window_;
  ShellPage* page_ = nullptr;
  Tray* tray_ = nullptr;
  bool tray_built_ = false;
  QLocalServer* instance_server_ = nullptr;
};

}  // namespace brisel::shell
