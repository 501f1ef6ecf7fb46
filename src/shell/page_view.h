// The window's web view. The page draws its own menus for rows and cards, so the engine's menu
// (navigation, view source, developer tools) never shows: a right click on an editable field or
// on selected text offers the edit actions, anywhere else nothing.
#pragma once

#include <QWebEngineView>

namespace brisel::shell {

class PageView : public QWebEngineView {
  Q_OBJECT
 public:
  using QWebEngineView::QWebEngineView;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace brisel::shell
