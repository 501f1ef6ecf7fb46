// The one object the page reaches over Qt's web channel. `invoke` hands a command to the
// dispatcher and settles the page's call exactly once; `shell` runs one of the shell's own
// operations after the grant allows it; `events` carries native events to the page, those that
// came together in one message (a JSON array of {event, payload}).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>

#include "commands/dispatcher.h"
#include "shell/permissions.h"

namespace brisel::shell {

class MainWindow;

class Bridge : public QObject {
  Q_OBJECT
 public:
  Bridge(Dispatcher& dispatcher, const Grant& grant, std::string window_label, QObject* parent);

  // The window the operations act on, and the test that the calling page is our own.
  void attach(MainWindow* window, std::function<bool()> is_local_page);

  // Thread-safe: posts the event to the page from any thread, never waiting.
  void post_event(const std::string& name, const std::string& payload_json);

  Q_INVOKABLE void invoke(int id, const QString& name, const QString& argsJson);
  Q_INVOKABLE void shell(int id, const QString& operation, const QString& argsJson);

 Q_SIGNALS:
  void settled(int id, bool ok, const QString& json);
  void events(const QString& batchJson);

 private:
  void run_shell_operation(int id, const std::string& op, const SortedJson& args);
  void open_dialog(int id, const SortedJson& args);

  Dispatcher& dispatcher_;
  Grant grant_;
  std::string window_label_;
  QPointer<MainWindow> window_;
  std::function<bool()> is_local_page_;
};

// A thread-safe handle on the bridge for the core's threads: settles calls and pushes events
// while the bridge lives, and turns into a no-op once the shell is torn down.
class BridgeLink {
 public:
  static BridgeLink& instance();
  void set(Bridge* bridge);
  // False when no bridge is there to take it.
  bool settle(int id, bool ok, QString json);
  bool emit_event(const QString& name, const QString& payload_json);
  bool emit_event(const std::string& name, const std::string& payload_json);

 private:
  // A page call's answer, waiting in line behind the events posted before it.
  struct Answer {
    int id;
    bool ok;
    QString json;
  };
  // Queues a flush when the line was empty; a flush is queued whenever the line is not.
  bool enqueue(std::variant<std::string, Answer> item);
  void flush();

  std::mutex mu_;
  Bridge* bridge_ = nullptr;
  // What waits for the main thread, in the order it was posted: events, each as its
  // {event, payload} text, and answers. One queued flush sends what came meanwhile: a batch
  // ending at once is then a few hundred messages to the page, not one per event, each small
  // enough to be taken between two frames. Answers share the line so that none reaches the page
  // before an event posted ahead of it.
  std::deque<std::variant<std::string, Answer>> pending_;
};

}  // namespace brisel::shell
