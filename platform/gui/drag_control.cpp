/*
 * Runs one drag at a time on the shared state behind D(). BeginDrag fills that state and installs
 * an application event filter, the filter turns mouse and key events into DragTo and DragDone, and
 * DragTo finds the target, sends it CM_DRAG and updates cursor and image. Message handlers run in
 * the middle of these steps and may end the drag or free a control, so the code compares the drag
 * object and reads alive flags again after sending. TDragImageList supplies the floating window
 * that follows the cursor.
 */
#include "platform/gui/drag_control.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>

#include "platform/gui/control_adapter.h"
#include "platform/gui/device_context.h"

namespace platform::gui {

namespace {
// Marks the floating image window so that FindDragTarget can skip it; it lies under the cursor and
// would otherwise hide the real target.
constexpr const char* kDragImageProperty = "qvdDragImage";
}

// --- TDragImageList ----------------------------------------------------------------

TDragImageList::TDragImageList(TComponent* owner) : TCustomImageList(owner) {}

TDragImageList::~TDragImageList() { EndDrag(); }

// A bad index leaves the earlier choice in place. During a drag the window keeps its picture, but
// the new hot spot counts from the next DragMove.
bool TDragImageList::SetDragImage(int index, int hotspot_x, int hotspot_y) {
  if (index < 0 || index >= Count()) return false;
  drag_index_ = index;
  hotspot_ = {hotspot_x, hotspot_y};
  return true;
}

bool TDragImageList::BeginDrag(TPoint p) {
  // The index is checked again because the list may have shrunk since SetDragImage. It starts at
  // 0, so a list with images can be dragged without that call.
  if (drag_index_ < 0 || drag_index_ >= Count() || qApp == nullptr) return false;
  EndDrag();
  QImage image(Width(), Height(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    DeviceContext dc(&image);
    Handle().Draw(drag_index_, &dc, 0, 0, ILD_TRANSPARENT);
  }
  // The window has no parent, so this list owns it and EndDrag must delete it. It neither takes
  // input nor activates, which leaves mouse and focus with the windows below.
  auto* label = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                                        Qt::WindowStaysOnTopHint);
  label->setAttribute(Qt::WA_ShowWithoutActivating);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setAttribute(Qt::WA_TranslucentBackground);
  label->setProperty(kDragImageProperty, true);
  label->setPixmap(QPixmap::fromImage(image));
  label->resize(image.size());
  window_ = label;
  // Placed before it is shown, so the image does not appear elsewhere first.
  DragMove(p);
  window_->show();
  return true;
}

bool TDragImageList::DragMove(TPoint p) {
  if (window_ == nullptr) return false;
  // With p at (300, 200) and a hot spot of (8, 4) the window's corner goes to (292, 196).
  window_->move(p.X - hotspot_.X, p.Y - hotspot_.Y);
  return true;
}

void TDragImageList::ShowDragImage() {
  if (window_ != nullptr) window_->show();
}

void TDragImageList::HideDragImage() {
  if (window_ != nullptr) window_->hide();
}

bool TDragImageList::EndDrag() {
  if (window_ == nullptr) return false;
  delete window_;
  window_ = nullptr;
  return true;
}

bool TDragImageList::ImageShown() const { return window_ != nullptr && window_->isVisible(); }

// Without a window the answer is (0, 0), which is also a possible position; Dragging() tells the
// two apart.
TPoint TDragImageList::ImagePosition() const {
  return window_ != nullptr ? TPoint{window_->x(), window_->y()} : TPoint{0, 0};
}

// --- Drag objects --------------------------------------------------------------------

void TDragObject::HideDragImage() {
  if (TDragImageList* images = GetDragImages()) images->HideDragImage();
}

void TDragObject::ShowDragImage() {
  if (TDragImageList* images = GetDragImages()) images->ShowDragImage();
}

// The shared flag outlives the control, so Finished can test it without touching a control that
// may be freed.
TBaseDragControlObject::TBaseDragControlObject(TWinControl* control)
    : control_(control), control_alive_(control != nullptr ? control->AliveFlag() : nullptr) {}

void TBaseDragControlObject::Finished(platform::classlib::TObject* target, int x, int y, bool) {
  // A source freed by the drop's handler hears nothing.
  if (control_alive_ != nullptr && *control_alive_) control_->DoEndDrag(target, x, y);
}

TCursor TDragControlObject::GetDragCursor(bool accepted, int, int) {
  return accepted ? Control()->DragCursor : static_cast<TCursor>(crNoDrop);
}

TDragImageList* TDragControlObject::GetDragImages() { return Control()->GetDragImages(); }

// --- The drag engine -------------------------------------------------------------------

namespace {

// A null `object` means that no drag exists, so assigning Drag{} is enough to reset the engine.
struct Drag {
  TDragObject* object = nullptr;
  bool owned = false;         // made by the engine, freed by it
  bool started = false;       // past the threshold (or immediate)
  bool cancel_requested = false;
  TWinControl* source = nullptr;
  TPoint origin{0, 0};
  int threshold = 0;
  bool accepted = false;      // the target's answer to the last move
  // Guards object->DragTarget, a raw pointer that may dangle: read this flag before following it.
  std::shared_ptr<const bool> target_alive;
  TCursor saved_cursor = crDefault;
  TDragImageList* images = nullptr;
};
Drag& D() {
  static Drag d;
  return d;
}
// While set, a nested BeginDrag is refused and CancelDrag only records its request.
bool starting = false;  // inside BeginDrag's DoStartDrag

class DragFilter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    if (D().object == nullptr) return false;
    switch (e->type()) {
      case QEvent::MouseMove: {
        const QPoint g = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
        DragTo({g.x(), g.y()});
        return true;
      }
      case QEvent::MouseButtonRelease:
        DragDone(true);
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        // Further presses during a drag are swallowed so that the controls below do not react to
        // them.
        return true;
      case QEvent::ApplicationDeactivate:
        // Another program took the mouse: its release never comes here.
        DragDone(false);
        return false;
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Escape) {
          if (e->type() == QEvent::KeyPress) DragDone(false);
          return true;
        }
        // Ctrl and Shift may change the cursor (copy or move).
        if ((key == Qt::Key_Control || key == Qt::Key_Shift) && D().started) {
          SetKeyDown(key == Qt::Key_Control ? VK_CONTROL : VK_SHIFT, e->type() == QEvent::KeyPress);
          // Repeating the last position asks the target again with the key's new state and
          // refreshes the cursor, though the mouse has not moved.
          DragTo(D().object->DragPos);
        }
        return true;
      }
      default:
        return false;
    }
  }
};
DragFilter& Filter() {
  static DragFilter f;
  return f;
}

TPoint ClientPoint(TWinControl* target, TPoint p) { return target != nullptr ? target->ScreenToClient(p) : p; }

bool TargetAlive() { return D().target_alive != nullptr && *D().target_alive; }

// Sends a drag message to the current target; false when it is gone.
intptr_t SendDrag(TWinControl* target, TDragMessage msg, TPoint p) {
  // The record lives on this stack frame, so a handler must not keep the pointer after it returns.
  TDragRec rec{p, D().object, target};
  return target->Perform(CM_DRAG, msg, reinterpret_cast<intptr_t>(&rec));
}

void StartMoving(TPoint p) {
  Drag& d = D();
  d.started = true;
  d.images = d.object->GetDragImages();
  // A list that cannot show its image is dropped here, so later steps need only test `images` for
  // null.
  if (d.images != nullptr && !d.images->BeginDrag(p)) d.images = nullptr;
}

}  // namespace

void BeginDrag(TWinControl* control, bool immediate, int threshold) {
  if (control == nullptr || D().object != nullptr || starting) return;
  TDragObject* object = nullptr;
  starting = true;
  D().cancel_requested = false;
  try {
    control->DoStartDrag(object);
  } catch (...) {
    // Without this reset, an exception from the handler would make each later BeginDrag return at
    // once.
    starting = false;
    throw;
  }
  starting = false;
  // Read before the state is replaced below, which clears the request.
  const bool cancelled = D().cancel_requested;
  const bool owned = object == nullptr;
  if (owned) object = new TDragControlObject(control);
  Drag& d = D();
  d = Drag{};
  d.object = object;
  d.owned = owned;
  d.source = control;
  d.origin = GetCursorPos();
  d.threshold = threshold >= 0 ? threshold : MouseDragThreshold();
  d.saved_cursor = ScreenCursor();
  object->DragPos = d.origin;
  // The drag takes the mouse from the control that pressed it.
  TWinControl::SetCaptureControl(nullptr);
  if (qApp != nullptr) qApp->installEventFilter(&Filter());
  // A cancelled start still goes through DragDone, so the object's Finished runs, the filter is
  // removed and an owned object is freed.
  if (cancelled) {
    DragDone(false);
    return;
  }
  if (immediate) {
    StartMoving(d.origin);
    DragTo(d.origin);
  }
}

TDragObject* DragObject() { return D().object; }
bool IsDragging() { return D().object != nullptr && D().started; }

void DragTo(TPoint p) {
  Drag& d = D();
  TDragObject* object = d.object;
  if (object == nullptr) return;
  object->DragPos = p;
  if (!d.started) {
    // Either axis is enough: from (100, 100) with threshold 5, (104, 96) stays pending and (105,
    // 100) starts the drag.
    if (std::abs(int64_t{p.X} - d.origin.X) < d.threshold && std::abs(int64_t{p.Y} - d.origin.Y) < d.threshold) {
      return;
    }
    StartMoving(p);
  }
  TWinControl* target = FindDragTarget(p);
  // A freed target counts as none, so no dmDragLeave is sent to it.
  TWinControl* old = TargetAlive() ? object->DragTarget : nullptr;
  bool accepted = false;
  if (target != old) {
    if (old != nullptr) SendDrag(old, dmDragLeave, p);
    if (D().object != object) return;  // the handler ended the drag
    object->DragTarget = target;
    d.target_alive = target != nullptr ? target->AliveFlag() : nullptr;
    if (target != nullptr) accepted = SendDrag(target, dmDragEnter, p) != 0;
  } else if (target != nullptr) {
    accepted = SendDrag(target, dmDragMove, p) != 0;
  }
  if (D().object != object) return;
  // The handler may have accepted and then freed its own control; such an answer does not count.
  d.accepted = accepted && TargetAlive();
  const TPoint c = ClientPoint(TargetAlive() ? object->DragTarget : nullptr, p);
  SetScreenCursor(object->GetDragCursor(d.accepted, c.X, c.Y));
  if (d.images != nullptr) {
    d.images->DragMove(p);
    const bool show = TargetAlive() && (object->DragTarget->ControlStyle & csDisplayDragImage) != 0;
    if (show) d.images->ShowDragImage();
    else d.images->HideDragImage();
  }
}

void DragDone(bool drop) {
  // Works on a copy because the shared state is cleared before any handler runs; a nested DragDone
  // then finds no object and returns.
  Drag d = D();
  if (d.object == nullptr) return;
  D() = Drag{};  // a handler below may start the next drag
  if (qApp != nullptr) qApp->removeEventFilter(&Filter());
  TDragObject* object = d.object;
  TWinControl* target = d.target_alive != nullptr && *d.target_alive ? object->DragTarget : nullptr;
  // A release before the threshold was passed is a plain click and drops nothing.
  const bool accepted = drop && d.started && target != nullptr && d.accepted;
  const TPoint p = object->DragPos;
  // The images go first: the drop's handler may free the list's owner.
  if (d.images != nullptr) d.images->EndDrag();
  const std::shared_ptr<const bool> target_alive = d.target_alive;
  if (target != nullptr) {
    TDragRec rec{p, object, target};
    target->Perform(CM_DRAG, accepted ? dmDragDrop : dmDragLeave, reinterpret_cast<intptr_t>(&rec));
    // The handler may have freed the target: it is named to nobody.
    if (!*target_alive) target = nullptr;
  }
  SetScreenCursor(d.saved_cursor);
  // Set before Finished so that it can read them. A release over a refusing target leaves both
  // false; Escape sets only Cancelling.
  object->Dropped = accepted;
  object->Cancelling = !drop;
  const TPoint c = ClientPoint(accepted ? target : nullptr, p);
  const bool named = accepted && target != nullptr;
  // If the drop's handler freed the target, `accepted` is still true but the target is null and
  // the point (0, 0).
  object->Finished(named ? target : nullptr, named ? c.X : 0, named ? c.Y : 0, accepted);
  if (d.owned) delete object;
}

void CancelDrag() {
  // No drag object exists yet inside DoStartDrag, so BeginDrag carries out the cancel once that
  // call returns.
  if (starting) {
    D().cancel_requested = true;
    return;
  }
  DragDone(false);
}

TWinControl* FindDragTarget(TPoint p) {
  if (qApp == nullptr) return nullptr;
  const QPoint g(p.X, p.Y);
  const QWidgetList tops = QApplication::topLevelWidgets();
  // The most recent top-level window under the point (drag images aside).
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    QWidget* top = *it;
    if (!top->isVisible() || top->property(kDragImageProperty).toBool() || !top->geometry().contains(g)) continue;
    QWidget* w = top->childAt(top->mapFromGlobal(g));
    if (w == nullptr) w = top;
    for (; w != nullptr; w = w->parentWidget()) {
      // The nearest control decides: a disabled one yields nullptr rather than passing the drag on
      // to its parent.
      if (TWinControl* c = ControlAdapter::ControlOf(w); c != nullptr) return c->Enabled() ? c : nullptr;
    }
    // A window without a control still covers those behind it, so the search stops here.
    return nullptr;
  }
  return nullptr;
}

}  // namespace platform::gui
