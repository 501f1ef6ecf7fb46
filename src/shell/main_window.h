// The window "main": frameless and transparent, holding the web view with the page. A close
// request from the window system hides it (the program lives on in the tray).
#pragma once

#include <QWidget>
#include <functional>

class QWebEngineView;

namespace brisel::shell {

struct WindowRecord;

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  MainWindow(const WindowRecord& record, QWidget* parent = nullptr);

  QWebEngineView* view() const { return view_; }
  // Tray click and "Show Window": show and give the input focus.
  void show_and_focus();
  // A second start: show, leave minimised or maximised state, raise and focus.
  void restore_and_raise();
  // Centres the window on its screen's available area.
  void center_on_screen();

  std::function<void(int width, int height)> on_resized;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Qt::Edges edges_at(const QPoint& pos) const;
  void watch(QObject* child);

  QWebEngineView* view_ = nullptr;
  bool resizable_ = true;
  bool band_cursor_ = false;
};

}  // namespace brisel::shell
