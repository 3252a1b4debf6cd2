// DragDetectLoop: a modal loop on the control's capture. Events are seen
// through an application event filter: a button release gives 0, a move
// out of the drag rectangle (centred on the cursor, twice the threshold
// across) gives 1, Escape or the loss of the capture gives 2. Every event
// is still delivered.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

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
        if (std::abs(g.x() - origin_.X) >= threshold_ || std::abs(g.y() - origin_.Y) >= threshold_) result = 1;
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
  control->SetMouseCapture(true);
  qApp->installEventFilter(&filter);
  pg::RunModalLoop([&] { return filter.result >= 0 || !control->MouseCapture(); });
  qApp->removeEventFilter(&filter);
  if (control->MouseCapture()) control->SetMouseCapture(false);
  return filter.result >= 0 ? filter.result : 2;
}

}  // namespace ui::core
