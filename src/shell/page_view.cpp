/*
 * Replaces the engine's context menu with a small edit menu built from kEntries on each right
 * click, whose items trigger the page's own edit actions.
 */
#include "shell/page_view.h"

#include <QContextMenuEvent>
#include <QKeySequence>
#include <QMenu>
#include <QWebEngineContextMenuRequest>

namespace brisel::shell {

namespace {

using Request = QWebEngineContextMenuRequest;

struct EditEntry {
  QWebEnginePage::WebAction action;
  Request::EditFlag allowed;
  const char* text;
  QKeySequence::StandardKey key;
  bool on_read_only_text;  // offered on selected text outside a field too
};

// Cut and Paste appear only in editable fields; on selected text elsewhere the menu holds Copy and
// Select All.
constexpr EditEntry kEntries[] = {
    {QWebEnginePage::Cut, Request::CanCut, "Cut", QKeySequence::Cut, false},
    {QWebEnginePage::Copy, Request::CanCopy, "Copy", QKeySequence::Copy, true},
    {QWebEnginePage::Paste, Request::CanPaste, "Paste", QKeySequence::Paste, false},
    {QWebEnginePage::SelectAll, Request::CanSelectAll, "Select All", QKeySequence::SelectAll, true},
};

}  // namespace

void PageView::contextMenuEvent(QContextMenuEvent* event) {
  // Accepted even when nothing is shown, so no other menu appears for the click.
  event->accept();
  Request* request = lastContextMenuRequest();
  QWebEnginePage* target = page();
  if (!request || !target) return;
  const bool editable = request->isContentEditable();
  if (!editable && request->selectedText().isEmpty()) return;

  auto* menu = new QMenu(this);
  // Each click builds a fresh menu that deletes itself once closed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const EditEntry& e : kEntries) {
    if (!editable && !e.on_read_only_text) continue;
    // The shortcut is only shown: the page's own keys keep working without the menu.
    const QString shortcut = QKeySequence(e.key).toString(QKeySequence::NativeText);
    QAction* item = menu->addAction(QString::fromLatin1(e.text) +
                                    (shortcut.isEmpty() ? QString() : '\t' + shortcut));
    // Entries are listed even when the engine's edit flags forbid them, only disabled.
    item->setEnabled(request->editFlags().testFlag(e.allowed));
    // The page is the connection's context, so the connection goes when the page is destroyed.
    connect(item, &QAction::triggered, target,
            [target, action = e.action] { target->triggerAction(action); });
  }
  menu->popup(event->globalPos());
}

}  // namespace brisel::shell
