// The class library's drag of controls: a drag object travels with the
// mouse from a source control over target controls, which accept it or
// not, and is dropped on the last one that accepted it.
//
// Life of a drag: BeginDrag(control, immediate, threshold) asks the source
// (DoStartDrag) for its drag object, or makes a TDragControlObject it then
// owns; with `immediate` the drag starts at once, else when the mouse
// moves past the threshold. While dragging, an application event filter
// takes the mouse and keys: a move is DragTo (the control under the point
// gets CM_DRAG dmDragEnter / dmDragMove, the one left dmDragLeave; the
// screen cursor becomes the object's GetDragCursor), a button release is
// DragDone(true), Escape or a lost capture DragDone(false). DragDone drops
// on a target that accepted the last move (dmDragDrop) or leaves it
// (dmDragLeave), then calls the object's Finished, which for a control's
// drag object reaches the source's DoEndDrag (target nullptr when not
// dropped, or freed by the drop's handler; a source freed meanwhile hears
// nothing). The drag images end before the drop message. The engine frees
// only a drag object it made itself.
//
// Drag images: when the drag object has a TDragImageList with an image,
// the image follows the cursor (shown over targets whose control style has
// csDisplayDragImage, hidden elsewhere). GUI thread only; one drag at a time.
#pragma once

#include <memory>

#include "platform/classlib/object.h"
#include "platform/gui/image_list.h"
#include "platform/gui/win_control.h"

class QWidget;

namespace platform::gui {

class TDragImageList : public TCustomImageList {
  QVD_CLASS(TDragImageList, TCustomImageList)

 public:
  explicit TDragImageList(TComponent* owner);
  ~TDragImageList() override;

  // The image dragged and its hot spot (the pixel under the cursor).
  bool SetDragImage(int index, int hotspot_x, int hotspot_y);
  int DragIndex() const { return drag_index_; }
  TPoint DragHotspot() const { return hotspot_; }
  // A window showing the image at screen point p minus the hot spot.
  bool BeginDrag(TPoint p);
  bool DragMove(TPoint p);
  void ShowDragImage();
  void HideDragImage();
  bool EndDrag();
  bool Dragging() const { return window_ != nullptr; }
  bool ImageShown() const;
  TPoint ImagePosition() const;  // top-left of the image window (screen)

 private:
  int drag_index_ = 0;
  TPoint hotspot_{0, 0};
  QWidget* window_ = nullptr;
};

class TDragObject : public platform::classlib::TObject {
  QVD_CLASS(TDragObject, platform::classlib::TObject)

 public:
  ~TDragObject() override = default;
  virtual TCursor GetDragCursor(bool accepted, int x, int y) { return accepted ? crDrag : crNoDrop; }
  virtual TDragImageList* GetDragImages() { return nullptr; }
  // The end of the drag; target is the control dropped on (nullptr when
  // not dropped), (x, y) the point in its client coordinates.
  virtual void Finished(platform::classlib::TObject* target, int x, int y, bool accepted) {}
  // The object events name as their source (a control's drag: the control).
  virtual platform::classlib::TObject* Source() { return this; }
  void HideDragImage();
  void ShowDragImage();

  TPoint DragPos{0, 0};              // screen
  TWinControl* DragTarget = nullptr;  // the control under the cursor
  bool Dropped = false;
  bool Cancelling = false;
};

class TBaseDragControlObject : public TDragObject {
  QVD_CLASS(TBaseDragControlObject, TDragObject)

 public:
  explicit TBaseDragControlObject(TWinControl* control);
  TWinControl* Control() const { return control_; }
  platform::classlib::TObject* Source() override { return control_; }
  // The control's DoEndDrag, unless the control has been freed meanwhile.
  void Finished(platform::classlib::TObject* target, int x, int y, bool accepted) override;

 private:
  TWinControl* control_;
  std::shared_ptr<const bool> control_alive_;
};

class TDragControlObject : public TBaseDragControlObject {
  QVD_CLASS(TDragControlObject, TBaseDragControlObject)

 public:
  using TBaseDragControlObject::TBaseDragControlObject;
  TCursor GetDragCursor(bool accepted, int x, int y) override;
  TDragImageList* GetDragImages() override;
};

// CM_DRAG: WParam the TDragMessage, LParam a TDragRec*; the result of
// dmDragEnter and dmDragMove is 1 when the target accepts.
enum TDragMessage : uint8_t { dmDragEnter, dmDragLeave, dmDragMove, dmDragDrop, dmDragCancel, dmFindTarget };
enum TDragState : uint8_t { dsDragEnter, dsDragLeave, dsDragMove };
struct TDragRec {
  TPoint Pos;  // screen
  TDragObject* Source = nullptr;
  TWinControl* Target = nullptr;
};

void BeginDrag(TWinControl* control, bool immediate, int threshold = -1);
// The running (or pending) drag's object; nullptr when none.
TDragObject* DragObject();
bool IsDragging();
// Moves the drag to a screen point (what a mouse move does).
void DragTo(TPoint p);
// Ends the drag: a drop when `drop` and the target accepted.
void DragDone(bool drop);
// Ends a pending or running drag without dropping.
void CancelDrag();
// The enabled control whose window is under a screen point.
TWinControl* FindDragTarget(TPoint p);

}  // namespace platform::gui
