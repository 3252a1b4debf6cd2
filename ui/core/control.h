// TcxControl: the base of the library's windowed controls. Over a custom
// control it adds a look-and-feel and its painter, a border drawn by the
// painter, two self-drawn scroll bars and a size grip as child controls,
// wheel scrolling and middle-button panning, a drag-and-drop engine of its
// own, focus on click, and mouse enter and leave events.
//
// Scroll bars: descendants describe each bar in InitScrollBarsParameters
// through SetScrollBarInfo; UpdateScrollBars applies the data (see the
// algorithm in control.cpp). A bar's data are valid when Min <= Max,
// Max - Min + 1 > Page and Pos >= Min (in 64 bits); valid data show and
// enable the bar; invalid data hide it, or show it disabled when hiding is
// not allowed.
//
// Popup menu: a platform popup menu or an IcxPopupMenu; the context menu
// opens at the mouse or, from the keyboard, at the client origin; a key
// down that the menu of this control or of a library control above it
// takes as its shortcut goes no further (not at design time).
//
// Class-library drag: the control makes a TcxDragControlObject for itself
// (AllowStartDragObject may refuse it, ending the drag) and builds its drag
// images once per drag from GetDragImagesSize and DrawDragImage.
//
// Frame changes (WM_NCCALCSIZE) post CM_NCSIZECHANGED to the control, which
// then brings its bars to the system's scroll-bar sizes.
//
// Drag and drop: DragAndDropState goes none -> pending (a press for which
// StartDragAndDrop holds) -> dragging (the mouse left the drag threshold,
// or the object asks for an immediate start) -> none (mouse up, cancel
// mode, a key press, capture loss). GUI thread only.
#pragma once

#include <functional>
#include <memory>

#include "ui/core/canvas.h"
#include "ui/core/cx_classes.h"
#include "ui/core/drag_objects.h"
#include "ui/core/localizer_listener.h"
#include "ui/core/look_and_feel.h"
#include "ui/core/popup_menus.h"
#include "ui/core/scroll_bar.h"

namespace ui::core {

class TcxControl;

enum TcxDragAndDropState : uint8_t { ddsNone, ddsStarting, ddsInProcess };
enum TcxMouseWheelScrollingKind : uint8_t { mwskNone, mwskHorizontal, mwskVertical };
enum TcxDirection : uint8_t { dirNone, dirLeft, dirRight, dirUp, dirDown };
enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TcxControlInputOption : uint8_t { ioWantAllKeys = 1, ioWantArrows = 2, ioWantChars = 4, ioWantTab = 8 };

class TcxDragAndDropObject {
 public:
  explicit TcxDragAndDropObject(TcxControl* control);
  virtual ~TcxDragAndDropObject() = default;

  virtual void DirtyChanged() {}
  virtual TCursor GetDragAndDropCursor(bool accepted) { return accepted ? platform::gui::crDrag : platform::gui::crNoDrop; }
  virtual bool GetImmediateStart() { return false; }
  virtual void EndDragAndDrop(bool accepted) {}
  virtual void BeginDragAndDrop() { DirtyChanged(); }
  virtual void DragAndDrop(TPoint p, bool& accepted);
  virtual void AfterDragAndDrop(bool accepted) { SetDirty(true); }

  void SetDirty(bool value);
  bool Dirty() const { return dirty_; }
  void Init();
  void DoDragAndDrop(TPoint p, bool& accepted);
  void DoEndDragAndDrop(bool accepted);
  TcxControl* Control() const { return control_; }
  TPoint CurMousePos{-1, -1};
  TPoint PrevMousePos{-1, -1};

 private:
  TcxControl* control_;
  bool dirty_ = false;
};
using TcxDragAndDropObjectFactory = std::function<std::unique_ptr<TcxDragAndDropObject>(TcxControl*)>;

// A scroll bar of a TcxControl with the data its control computed for it.
class TcxControlScrollBar : public TcxScrollBar {
  QVD_CLASS(TcxControlScrollBar, TcxScrollBar)

 public:
  explicit TcxControlScrollBar(TComponent* owner);
  struct Data {
    int Min = 0, Max = 100, Position = 0, PageSize = 0;
    int16_t SmallChange = 1, LargeChange = 1;
    bool Enabled = true, Visible = false, AllowShow = true, AllowHide = true;
  } PendingData;
  void ApplyPendingData();
  void WndProc(platform::gui::TMessage& message) override;
};

class TcxSizeGrip : public platform::gui::TCustomControl {
  QVD_CLASS(TcxSizeGrip, platform::gui::TCustomControl)

 public:
  explicit TcxSizeGrip(TComponent* owner);
  TcxLookAndFeel* LookAndFeel() { return &look_and_feel_; }
  void WndProc(platform::gui::TMessage& message) override;

 protected:
  void Paint() override;

 private:
  TcxLookAndFeel look_and_feel_;
};

class TcxControlChildComponent;

// Told when the font of a control it listens to changes.
class IcxFontListener {
 public:
  virtual void Changed(platform::classlib::TObject* sender) = 0;

 protected:
  ~IcxFontListener() = default;
};

// The class-library drag object over a library control, while one passes
// over it (nullptr otherwise); its image is hidden while a control paints.
platform::gui::TDragObject* cxDragObject();

class TcxControl : public platform::gui::TCustomControl, public IdxLocalizerListener {
  QVD_CLASS(TcxControl, platform::gui::TCustomControl)

 public:
  explicit TcxControl(TComponent* owner);
  ~TcxControl() override;

  uint8_t BorderStyle = 0;
  uint8_t InputOptions = 0;
  bool FocusOnClick = true;
  TScrollStyle ScrollBars() const { return scroll_bars_; }
  void SetScrollBars(TScrollStyle value);
  TcxLookAndFeel* LookAndFeel() { return look_and_feel_.get(); }
  TcxControlScrollBar* HScrollBar() const { return hbar_; }
  TcxControlScrollBar* VScrollBar() const { return vbar_; }
  TcxSizeGrip* SizeGrip() const { return size_grip_; }
  TRect BoundsOverride;  // used as the bounds when not empty

  platform::classlib::TNotifyEvent OnFocusChanged, OnMouseEnter, OnMouseLeave, OnPaint;

  // The popup menu: a platform popup menu or an IcxPopupMenu; any other
  // component is refused (the menu becomes nullptr). Cleared when the menu
  // is freed.
  TComponent* PopupMenu() const { return popup_menu_; }
  void SetPopupMenu(TComponent* value);
  // Shows the menu at a screen point; whether it was shown.
  virtual bool DoShowPopupMenu(TComponent* menu, int x, int y);

  // Font listeners, each told once per font change.
  void AddFontListener(IcxFontListener* listener);
  void RemoveFontListener(IcxFontListener* listener);
  int FontListenerCount() const { return static_cast<int>(font_listeners_.size()); }

  // The class-library drag: the drag object made on start, the images.
  virtual bool AllowStartDragObject() { return true; }
  virtual bool HasDragImages() { return false; }
  virtual TPoint GetDragImagesSize() { return {0, 0}; }
  virtual void DrawDragImage(TcxCanvas* canvas, const TRect& r) {}
  // A new list of the drag-image class (TcxDragImageList).
  virtual std::unique_ptr<TcxDragImageList> CreateDragImages();
  virtual void InitDragImages(TcxDragImageList* list);
  platform::gui::TDragImageList* GetDragImages() override;
  void DoStartDrag(platform::gui::TDragObject*& drag_object) override;
  void DoEndDrag(platform::classlib::TObject* target, int x, int y) override;

  // The designer's hit test: the control takes the mouse at design time
  // while a drag-and-drop runs or the mouse is pressed.
  virtual bool DesignHitTest(int x, int y, platform::gui::TShiftState shift);
  virtual void BeforeMouseDown(platform::gui::TMouseButton button, platform::gui::TShiftState shift, int x, int y) {}
  virtual void BringInternalControlsToFront();
  // Finishes a drag-and-drop as accepted.
  virtual void FinishMouseAction() { FinishDragAndDrop(true); }

  // IdxLocalizerListener: the control is a listener of the resource-string
  // repository from its creation to its destruction.
  virtual void TranslationChanged() override {}
  platform::classlib::HRESULT QueryInterface(const platform::classlib::TGUID& iid, void** obj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  // Virtual operations.
  virtual int GetBorderSize();
  virtual TRect GetBounds();
  virtual TRect GetClientBounds();
  virtual TCursor GetCursor(int x, int y) { return own_cursor_; }
  virtual bool IsDesigning() const { return InState(platform::classlib::csDesigning); }
  virtual bool IsFocused() const { return Focused(); }
  virtual TcxMouseWheelScrollingKind GetMouseWheelScrollingKind();
  virtual bool CanFocusOnClick();
  virtual bool CanFocusOnClickAt(int x, int y) { return CanFocusOnClick(); }
  virtual bool FocusWhenChildIsClicked(platform::gui::TWinControl* child) { return CanFocusOnClick(); }
  virtual bool HasBackground() { return false; }
  // True: a bounds change invalidates the control, and an invalidation
  // invalidates its windowed children that are not opaque or show their
  // parent's background.
  virtual bool NeedsFullInvalidate() { return false; }
  // True: a press is moved by the distance focusing moved the control.
  virtual bool AdjustMouseOnFocusMove() { return true; }
  virtual void ParentBackgroundChanged() {}
  virtual TcxLookAndFeel* GetLookAndFeel() { return look_and_feel_.get(); }
  virtual void SetScrollBarsParent();
  // CanFocus, and the form (the host window) enabled and visible.
  virtual bool CanFocusEx();
  // True with manual drag mode; else whether (x, y) is inside the drag
  // threshold around the last mouse-down point.
  virtual bool IsMouseInPressedArea(int x, int y);
  // Dynamic methods of the component messages.
  virtual void ColorChanged() {}
  virtual void TextChanged() {}
  virtual void VisibleChanged() {}
  virtual bool IsInternalControl(platform::gui::TWinControl* c) const;
  virtual bool IsFocusable() { return true; }
  virtual TcxCustomLookAndFeelPainterClass GetPainter() { return look_and_feel_->Painter(); }
  virtual void LookAndFeelChanged(TcxLookAndFeel* sender, TcxLookAndFeelValues values) {}
  virtual bool AllowPan(TScrollBarKind kind) { return false; }
  virtual TRect GetHScrollBarBounds();
  virtual TRect GetSizeGripBounds();
  virtual TRect GetVScrollBarBounds();
  virtual void InitScrollBarsParameters() {}
  virtual bool IsPixelScrollBar(TScrollBarKind kind) { return false; }
  virtual bool UsesScrollBars() { return true; }
  virtual bool NeedsScrollBarsToFront() { return !IsDesigning(); }
  virtual void Scroll(TScrollBarKind kind, TScrollCode code, int& pos) {}
  virtual void SetScrollBarsBounds();
  virtual void UpdateScrollBarsState() {}
  virtual void UpdateScrollBars();
  virtual bool CanDrag(int x, int y) { return true; }
  virtual bool IsCopyDragDrop() { return IsCtrlPressed(); }
  virtual bool KeepsCaptureWithoutFocus() { return false; }
  virtual bool StartDragAndDrop(TPoint p) { return false; }
  virtual bool CanStartDrag() { return drag_state_ == ddsNone; }
  virtual void BeginDragAndDrop();
  virtual void DragAndDrop(TPoint p, bool& accepted);
  virtual void EndDragAndDrop(bool accepted);
  virtual void DragAndDropDone() {}
  virtual void FocusChanged();
  virtual void MouseEnter(platform::gui::TWinControl* control);
  virtual void MouseLeave(platform::gui::TWinControl* control);
  virtual void BoundsChanged();
  virtual void AfterMouseDownMessage(platform::gui::TMouseButton button, int x, int y);
  // Child components: adding makes the control the child's control,
  // removing clears it; a control freed before its children clears them.
  virtual void AddChildComponent(TcxControlChildComponent* c);
  virtual void RemoveChildComponent(TcxControlChildComponent* c);
  int ChildComponentCount() const { return static_cast<int>(child_components_.size()); }

  bool IsHScrollBarVisible();
  bool IsVScrollBarVisible();
  void SetScrollBarInfo(TScrollBarKind kind, int min, int max, int step, int page, int pos, bool allow_show,
                        bool allow_hide);
  void ScrollContent(TcxDirection direction);
  void BeginScrollBarsUpdate() { ++scroll_lock_; }
  void EndScrollBarsUpdate();

  TcxDragAndDropState DragAndDropState() const { return drag_state_; }
  void SetDragAndDropState(TcxDragAndDropState value);
  TcxDragAndDropObject* DragAndDropObject();
  void FinishDragAndDrop(bool accepted);
  TcxDragAndDropObjectFactory DragAndDropObjectClass;

  // Middle-button panning: the direction and speed (1 to 12; 0 in the
  // neutral zone) for the cursor at offset (dx, dy) from the anchor.
  static void CalculatePanning(int dx, int dy, bool h_visible, bool v_visible, int half_width, TcxDirection& direction,
                               int& speed);
  bool IsPanning() const { return panning_; }

  void WndProc(platform::gui::TMessage& message) override;

 protected:
  void Paint() override;
  void MouseDown(platform::gui::TMouseButton button, platform::gui::TShiftState shift, int x, int y) override;
  void MouseMove(platform::gui::TShiftState shift, int x, int y) override;
  void MouseUp(platform::gui::TMouseButton button, platform::gui::TShiftState shift, int x, int y) override;
  bool DoMouseWheel(platform::gui::TShiftState shift, int delta, TPoint mouse_pos) override;
  void DoContextPopup(TPoint mouse_pos, bool& handled) override;
  void DragOver(platform::classlib::TObject* source, int x, int y, platform::gui::TDragState state,
                bool& accept) override;
  void DragDrop(platform::classlib::TObject* source, int x, int y) override;
  void Notification(TComponent* component, platform::classlib::TOperation operation) override;
  void Resize() override { BoundsChanged(); }
  // Makes or drops the bars as UsesScrollBars says and parents them.
  void CreateWnd() override;
  void DestroyWnd() override;
  bool CreatingWindow() const { return creating_window_; }
  TcxCanvas* CxCanvas() { return cx_canvas_.get(); }

 private:
  void CreateScrollBars();
  void DestroyScrollBars();
  void DoPanning();
  void ApplyBars(bool calculation);

  std::unique_ptr<TcxCanvas> cx_canvas_;
  std::unique_ptr<TcxLookAndFeel> look_and_feel_;
  TcxControlScrollBar* hbar_ = nullptr;
  TcxControlScrollBar* vbar_ = nullptr;
  TcxSizeGrip* size_grip_ = nullptr;
  TScrollStyle scroll_bars_ = ssBoth;
  TCursor own_cursor_ = platform::gui::crDefault;
  int scroll_lock_ = 0;
  bool update_needed_ = false;
  bool updating_ = false;
  bool calculation_ = false;
  bool remembered_h_ = false, remembered_v_ = false;
  TcxDragAndDropState drag_state_ = ddsNone;
  std::unique_ptr<TcxDragAndDropObject> dd_object_;
  TCursor saved_cursor_ = platform::gui::crDefault;
  bool finishing_ = false;
  bool mouse_pressed_ = false;
  TPoint mouse_down_pos_;
  bool panning_ = false;
  std::vector<TcxControlChildComponent*> child_components_;
  TComponent* popup_menu_ = nullptr;
  std::vector<IcxFontListener*> font_listeners_;
  std::unique_ptr<TcxDragImageList> drag_images_;
  bool parent_background_ = true;  // remembered parent-background state
  bool creating_window_ = false;
};

// A non-visual component that belongs to a control.
class TcxControlChildComponent : public TcxComponent {
  QVD_CLASS(TcxControlChildComponent, TcxComponent)

 public:
  explicit TcxControlChildComponent(TComponent* owner) : TcxComponent(owner) { Initialize(); }
  // The control's owner becomes the owner when `assign_owner`.
  TcxControlChildComponent(TcxControl* control, bool assign_owner);
  ~TcxControlChildComponent() override;

  TcxControl* Control() const { return control_; }
  virtual void SetControl(TcxControl* value) { control_ = value; }
  virtual bool IsDestroying() const { return InState(platform::classlib::csDestroying); }
  // The class library's parent-component protocol.
  void SetParentComponent(TComponent* value);
  TComponent* GetParentComponent() const { return control_; }
  bool HasParent() const { return control_ != nullptr; }

 protected:
  virtual void Initialize() {}

 private:
  TcxControl* control_ = nullptr;
};

// Paints the control (and with `with_children` its visible children) into
// dc with its top-left at `origin`, clipped to `r` (control coordinates);
// draws a flat border first when asked.
void cxPaintControlTo(platform::gui::TWinControl* control, platform::gui::DeviceContext* dc, TPoint origin,
                      const TRect& r, bool draw_border, bool with_children);
// The same, clipped to the control's (and each child's) window region when
// `use_window_region` and it has one.
void cxPaintControlTo(platform::gui::TWinControl* control, platform::gui::DeviceContext* dc, TPoint origin,
                      const TRect& r, bool draw_border, bool use_window_region, bool with_children);
// Paints the parent's background under the control into dc (no themes on
// this platform: the parent is painted at the control's offset).
void DrawParentBackground(platform::gui::TWinControl* control, platform::gui::DeviceContext* dc, const TRect& r);

}  // namespace ui::core
