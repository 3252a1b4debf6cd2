/*
 * Ends a control's drag by deleting the drag object, which must therefore come from new and not be
 * used after Finished.
 */
#include "ui/core/drag_objects.h"

#include "ui/core/control.h"

namespace ui::core {

TcxDragControlObject::TcxDragControlObject(TcxControl* control) : platform::gui::TDragControlObject(control) {}

void TcxDragControlObject::Finished(platform::classlib::TObject* target, int x, int y, bool accepted) {
  platform::gui::TDragControlObject::Finished(target, x, y, accepted);
  delete this;
}

platform::gui::TCursor TcxDragControlObject::GetDragCursor(bool accepted, int x, int y) {
  // The cast relies on the constructor accepting only a TcxControl.
  if (accepted && static_cast<TcxControl*>(Control())->IsCopyDragDrop()) return crDragCopy;
  return platform::gui::TDragControlObject::GetDragCursor(accepted, x, y);
}

}  // namespace ui::core
