#include "shell/tray.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include "lib/startup.h"
#include "shell/main_window.h"
#include "support/log.h"

namespace brisel::shell {

Tray::Tray(std::function<MainWindow*()> find_main, QObject* parent)
    : QObject(parent), find_main_(std::move(find_main)) {}

Tray::~Tray() = default;

Tray* Tray::build(const QIcon& icon, std::function<MainWindow*()> find_main, QObject* parent) {
  auto* tray = new Tray(std::move(find_main), parent);
  tray->menu_ = std::make_unique<QMenu>();
  struct Item {
    const char* id;
    const char* text;
  };
  for (Item item : {Item{"show", "Show Window"}, Item{"quit", "Quit"}}) {
    QAction* action = tray->menu_->addAction(QString::fromLatin1(item.text));
    if (!action) {
      LOG_WARN(startup::kTarget, std::string("Failed to build tray menu item '") +
                                     (item.id[0] == 's' ? "Show" : "Quit") +
                                     "': the menu refused the item");
      delete tray;
      return nullptr;
    }
    action->setObjectName(QString::fromLatin1(item.id));
    const QString id = QString::fromLatin1(item.id);
    connect(action, &QAction::triggered, tray, [tray, id] { tray->on_menu(id); });
  }

  // The tray entry is given the application icon: a tray entry without an image is not shown.
  tray->icon_ = new QSystemTrayIcon(icon, tray);
  tray->icon_->setToolTip(QString::fromStdString(startup::kProductName));
  tray->icon_->setContextMenu(tray->menu_.get());
  connect(tray->icon_, &QSystemTrayIcon::activated, tray, &Tray::on_activated);
  if (!QSystemTrayIcon::isSystemTrayAvailable())
    // The entry stays: Qt shows it as soon as a tray appears on the desktop.
    LOG_WARN(startup::kTarget, "Failed to build system tray: no system tray is available yet");
  tray->icon_->show();
  return tray;
}

void Tray::on_activated(QSystemTrayIcon::ActivationReason reason) {
  // Trigger is the primary button's click; the context click opens the menu by itself.
  if (reason != QSystemTrayIcon::Trigger) return;
  if (MainWindow* w = find_main_()) w->show_and_focus();
}

void Tray::on_menu(const QString& id) {
  if (id == QLatin1String("show")) {
    if (MainWindow* w = find_main_()) w->show_and_focus();
  } else if (id == QLatin1String("quit")) {
    QCoreApplication::exit(0);
  }
}

}  // namespace brisel::shell
