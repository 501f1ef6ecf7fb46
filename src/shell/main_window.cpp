/*
 * Builds the top-level window from a WindowRecord, frameless when it asks for no decorations, with
 * the PageView filling it. A frameless window has no border to grab, so the window filters events
 * of the view and every descendant, including those added later, and turns a pointer inside the
 * edge band into a resize cursor and, on a left press, a window-system resize. Closing only hides
 * the window; every size change goes to on_resized.
 */
#include "shell/main_window.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWindow>

#include "shell/app_context.h"
#include "shell/page_view.h"
#include "support/log.h"

namespace brisel::shell {

namespace {
// Without a native frame the window keeps a thin band along its edges for resizing by hand.
constexpr int kResizeBand = 5;
}  // namespace

MainWindow::MainWindow(const WindowRecord& record, QWidget* parent) : QWidget(parent) {
  Qt::WindowFlags flags = Qt::Window;
  if (!record.decorations) flags |= Qt::FramelessWindowHint;
  setWindowFlags(flags);
  if (record.transparent) setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle(QString::fromStdString(record.title));
  setMinimumSize(static_cast<int>(record.min_width), static_cast<int>(record.min_height));
  resize(static_cast<int>(record.width), static_cast<int>(record.height));
  resizable_ = record.resizable;
  // Drops land on the shell, which takes nothing from them; the page never sees a file.
  setAcceptDrops(false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new PageView(this);
  view_->setAcceptDrops(false);
  view_->installEventFilter(this);
  layout->addWidget(view_);
  watch(view_);
}

// Recurses into every existing descendant; mouse tracking lets moves without a pressed button
// reach the filter, so the cursor changes before any press.
void MainWindow::watch(QObject* child) {
  child->installEventFilter(this);
  if (auto* w = qobject_cast<QWidget*>(child)) {
    w->setAcceptDrops(false);
    w->setMouseTracking(true);
  }
  for (QObject* c : child->children()) watch(c);
}

void MainWindow::show_and_focus() {
  show();
  raise();
  activateWindow();
}

void MainWindow::restore_and_raise() {
  // Clears the minimised, maximised and full-screen bits first so that showNormal brings back the
  // plain geometry.
  setWindowState(windowState() &
                 ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::center_on_screen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->availableGeometry();
  // Example: an available area from (0,0) to (1919,1079) has centre (959,539), so an 800x600
  // window moves to (559,239).
  move(area.center() - QPoint(width() / 2, height() / 2));
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window-event hook: refuse the close and hide the window instead.
  event->ignore();
  hide();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (on_resized) on_resized(width(), height());
}

Qt::Edges MainWindow::edges_at(const QPoint& pos) const {
  Qt::Edges edges;
  // No band while the window is not resizable, maximised or full screen. Example: on an 800-wide
  // window x of 795 and above is the right edge and x below 5 the left; a corner yields two edges.
  if (!resizable_ || isMaximized() || isFullScreen()) return edges;
  if (pos.x() < kResizeBand) edges |= Qt::LeftEdge;
  if (pos.x() >= width() - kResizeBand) edges |= Qt::RightEdge;
  if (pos.y() < kResizeBand) edges |= Qt::TopEdge;
  if (pos.y() >= height() - kResizeBand) edges |= Qt::BottomEdge;
  return edges;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded:
      // The web view makes its render widget lazily; watch it too for the resize band.
      watch(static_cast<QChildEvent*>(event)->child());
      break;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress: {
      auto* w = qobject_cast<QWidget*>(watched);
      if (!w) break;
      auto* me = static_cast<QMouseEvent*>(event);
      // Positions arrive in the watched widget's coordinates and are mapped into the window's, so
      // every nested widget shares one band.
      const QPoint pos = w->mapTo(this, me->position().toPoint());
      const Qt::Edges edges = edges_at(pos);
      if (event->type() == QEvent::MouseMove && me->buttons() == Qt::NoButton) {
        Qt::CursorShape shape = Qt::ArrowCursor;
        if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
          shape = Qt::SizeFDiagCursor;
        else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
          shape = Qt::SizeBDiagCursor;
        else if (edges & (Qt::LeftEdge | Qt::RightEdge))
          shape = Qt::SizeHorCursor;
        else if (edges & (Qt::TopEdge | Qt::BottomEdge))
          shape = Qt::SizeVerCursor;
        // The page sets the render widget's cursor at every move, so the band's cursor has
        // to override it while the pointer is there.
        if (edges && !band_cursor_) {
          // band_cursor_ records that exactly one override cursor is pushed, so inside the band it
          // is changed in place and on leaving it is popped once.
          QGuiApplication::setOverrideCursor(shape);
          band_cursor_ = true;
        } else if (edges && band_cursor_) {
          QGuiApplication::changeOverrideCursor(shape);
        } else if (!edges && band_cursor_) {
          QGuiApplication::restoreOverrideCursor();
          band_cursor_ = false;
        }
      } else if (event->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton &&
                 edges && windowHandle()) {
        // Consuming the press keeps it from the page once the window system takes the resize; if
        // it refuses, the press goes on as usual.
        if (windowHandle()->startSystemResize(edges)) return true;
      }
      break;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace brisel::shell
