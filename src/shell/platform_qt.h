// The core's platform interfaces, filled in with Qt: events go to the page through the bridge,
// paths and addresses open with the desktop's handler, the application ends through its event
// loop, and the window moves by the window system's own move.
#pragma once

#include <QPointer>
#include <atomic>
#include <mutex>

#include "support/host.h"

class QWidget;

namespace brisel::shell {

class ShellEvents : public EventSink {
 public:
  std::optional<std::string> emit(const std::string& event, const Json& payload) override;
  std::optional<std::string> emit_text(const std::string& event, std::string payload) override;
};

class ShellOpener : public Opener {
 public:
  std::optional<std::string> open(const std::string& target) override;
};

class ShellControl : public AppControl {
 public:
  void exit(int code) override;
  std::optional<std::string> start_window_drag() override;
  // The window the drag moves; set by the shell once the window exists.
  void set_window(QWidget* window);

 private:
  std::mutex mu_;
  QPointer<QWidget> window_;
};

// Ends the process at once with `code`, skipping destructors of threads still running.
[[noreturn]] void hard_exit(int code);

}  // namespace brisel::shell
