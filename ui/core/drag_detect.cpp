// DragDetectLoop: a modal loop on the control's capture. Events are seen
// through an application event filter: a button release gives 0, a move
// out of the drag rectangle (centred on the cursor, twice the threshold
// across) gives 1, Escape or the loss of the capture gives 2. Every event
// is still delivered.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include "ui/core/control_services.h"

namespace ui::core {

namespace pg = platform::gui;

namespace {
class DragDetectFilter : public QObject {
 public:
  DragDetectFilter(TPoint origin, int threshold) : origin_(origin), threshold_(threshold) {}
  int result = -1;

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (result >= 0) return false;
    switch (e->type()) {
      case QEvent::MouseButtonRelease:
        result = 0;
        break;
      case QEvent::MouseMove: {
        const QPoint g = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
        // The drag rectangle is half-open: [origin - t, origin + t).
        const TRect r = pg::Rect(origin_.X - threshold_, origin_.Y - threshold_, origin_.X + threshold_,
                                 origin_.Y + threshold_);
        if (!pg::PtInRect(r, {g.x(), g.y()})) result = 1;
        break;
      }
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) result = 2;
        break;
      default:
        break;
    }
    (void)watched;
    return false;
  }

 private:
  TPoint origin_;
  int threshold_;
};
}  // namespace

int DragDetectLoop(TWinControl* control) {
  if (control == nullptr) return 2;
  DragDetectFilter filter(pg::GetCursorPos(), pg::MouseDragThreshold());
  // Every event is delivered, so a handler may free the control (a click
  // that closes its window): its widget goes with it, and the control is
  // not touched any more.
  const bool had_widget = control->Widget() != nullptr;
  const QPointer<QWidget> widget(control->Widget());
  auto gone = [&] { return had_widget && widget.isNull(); };
  control->SetMouseCapture(true);
  qApp->installEventFilter(&filter);
  pg::RunModalLoop([&] { return filter.result >= 0 || gone() || !control->MouseCapture(); });
  qApp->removeEventFilter(&filter);
  if (!gone() && control->MouseCapture()) control->SetMouseCapture(false);
  return filter.result >= 0 ? filter.result : 2;
}

}  // namespace ui::core
