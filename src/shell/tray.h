// The tray entry of the setup hook: tooltip "Kelvorn Brisel", menu "Show Window" and "Quit"; a
// left click shows the window "main" and gives it the focus.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class QMenu;

namespace brisel::shell {

class MainWindow;

class Tray : public QObject {
  Q_OBJECT
 public:
  // `find_main` is the lookup of the window "main" (null when there is none).
  static Tray* build(const QIcon& icon, std::function<MainWindow*()> find_main, QObject* parent);
  ~Tray() override;

  QSystemTrayIcon* icon() const { return icon_; }

 private:
  Tray(std::function<MainWindow*()> find_main, QObject* parent);
  void on_activated(QSystemTrayIcon::ActivationReason reason);
  void on_menu(const QString& id);

  std::function<MainWindow*()> find_main_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_ = nullptr;
};

}  // namespace brisel::shell
