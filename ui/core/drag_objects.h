// The class-library drag objects of the library's controls.
//
// TcxDragControlObject: the drag object a TcxControl makes for itself when
// a class-library drag starts. It frees itself when the drag has finished
// (after the source heard the end), and shows the drag-copy cursor (2100)
// over an accepting target while its control's IsCopyDragDrop holds.
// TcxDragImageList: the drag image list class of the library's controls.
#pragma once

#include "platform/gui/drag_control.h"

namespace ui::core {

class TcxControl;

class TcxDragControlObject : public platform::gui::TDragControlObject {
  QVD_CLASS(TcxDragControlObject, platform::gui::TDragControlObject)

 public:
  explicit TcxDragControlObject(TcxControl* control);
  void Finished(platform::classlib::TObject* target, int x, int y, bool accepted) override;
  platform::gui::TCursor GetDragCursor(bool accepted, int x, int y) override;
};

class TcxDragImageList : public platform::gui::TDragImageList {
  QVD_CLASS(TcxDragImageList, platform::gui::TDragImageList)

 public:
  using platform::gui::TDragImageList::TDragImageList;
};

}  // namespace ui::core
