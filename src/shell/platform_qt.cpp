#include "shell/platform_qt.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QThread>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "shell/bridge.h"
#include "support/log.h"

namespace brisel::shell {

std::optional<std::string> ShellEvents::emit(const std::string& event, const Json& payload) {
  return emit_text(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<std::string> ShellEvents::emit_text(const std::string& event, std::string payload) {
  if (!BridgeLink::instance().emit_event(event, payload))
    return "The window is not there to take the event";
  return std::nullopt;
}

std::optional<std::string> ShellOpener::open(const std::string& target) {
  const QString text = QString::fromStdString(target);
  // The core opens local files and folders only: a text that looks like an address
  // ("smb://...", "javascript:...") is still a path here. Pages open addresses through the
  // opener grant, which checks their scheme.
  const QUrl url = QUrl::fromLocalFile(text);
  auto* app = QCoreApplication::instance();
  if (!app) return "The application is not running";
  if (QThread::currentThread() == app->thread()) {
    if (!QDesktopServices::openUrl(url)) return "No handler could open " + target;
    return std::nullopt;
  }
  // Desktop services belong to the main thread; commands run on tasks and wait for the answer.
  auto done = std::make_shared<std::promise<bool>>();
  auto answer = done->get_future();
  if (!QMetaObject::invokeMethod(
          app, [url, done] { done->set_value(QDesktopServices::openUrl(url)); },
          Qt::QueuedConnection))
    return "The application is not running";
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return "The desktop did not answer";
  if (!answer.get()) return "No handler could open " + target;
  return std::nullopt;
}

void ShellControl::exit(int code) {
  auto* app = QCoreApplication::instance();
  if (app && QMetaObject::invokeMethod(
                 app, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection))
    return;
  hard_exit(code);
}

void ShellControl::set_window(QWidget* window) {
  std::lock_guard lock(mu_);
  window_ = window;
}

std::optional<std::string> ShellControl::start_window_drag() {
  // Runs inside the dispatcher, on the main thread, like every bridge call.
  QWidget* w = nullptr;
  {
    std::lock_guard lock(mu_);
    w = window_.data();
  }
  if (!w) return "The call does not come from a window";
  QWindow* handle = w->windowHandle();
  if (!handle) return "Get window handle failed: the window has no native window";
  // A move asked for once the button is up (a hold released just as its timer fired, or a
  // call without a press) would leave the window on the pointer until the next click: the
  // window manager ends the move only at a release. Like a caption press whose button is
  // already up, it moves nothing.
  if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
    LOG_DEBUG("kelvorn_brisel_lib::shell", "Window drag ignored: the primary button is up");
    return std::nullopt;
  }
  if (!handle->startSystemMove()) return "The window system refused to start the move";
  return std::nullopt;
}

void hard_exit(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace brisel::shell
