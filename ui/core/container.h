// TcxContainer: the styled frame of every editor. A TcxControl that may
// host one inner windowed control, draws its own border, shadow and
// background by the style of its current visual state, forwards focus,
// keys, cursor and invalidation to the inner control, and recomputes its
// view info whenever its state or the mouse position changes.
//
// Visual state (TcxContainerViewInfo::ContainerState, a set of bits):
// csNormal 1, csActive (focused) 2, csDisabled 4, csHotTrack (mouse over)
// 8. The active style is chosen from it: disabled, else focused, else hot
// (with HotTrack), else normal.
//
// Geometry: the border extent of each side is 2 with TransparentBorder,
// else the border width (by border style) on the sides listed in Edges;
// a shadow adds 3 to the right and bottom. The inner control sits in the
// bounds deflated by the extents and widened again by the border width on
// the sides with an edge.
//
// This platform has no native visual styles, no GetScrollBarInfo and no
// buffered painting: UsesNativeTheme answers False, SyncInnerScrollBars
// does nothing and painting takes the direct path. The window region is
// kept by the container (WindowRegion) and applied to its widget as mask.
//
// GUI thread only; the hot-state counter and the creating and
// style-updating flags prevent re-entry.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/gui/region.h"
#include "ui/core/container_style.h"
#include "ui/core/control.h"
#include "ui/core/control_services.h"

namespace ui::core {

class TcxContainer;

// Container state bits.
enum : uint8_t { csNormal = 1, csActive = 2, csDisabled = 4, csHotTrack = 8 };
using TcxContainerState = uint8_t;
enum TcxContainerHotState : uint8_t { chsNoHotTrack, chsNormal, chsSelected };

// Implemented by inner controls: reaches the container back.
class IcxContainerInnerControl {
 public:
  static constexpr TGUID IID{0x1B111318, 0xD9C9, 0x4C35, {0x9E, 0xFF, 0x5D, 0x95, 0x79, 0x3C, 0x01, 0x06}};
  virtual TcxContainer* ControlContainer() = 0;
  virtual TWinControl* Control() = 0;

 protected:
  ~IcxContainerInnerControl() = default;
};

class TcxContainerViewInfo : public TObject {
  QVD_CLASS(TcxContainerViewInfo, TObject)

 public:
  TcxContainerViewInfo() = default;

  TColor BackgroundColor = platform::gui::clWindow;
  TColor BorderColor = platform::gui::clWindowFrame;
  TRect ClientRect;
  TcxContainerBorderStyle BorderStyle = cbsNone;
  int BorderWidth = 0;
  TRect Bounds;
  TRect InnerControlRect;
  TcxContainerState ContainerState = csNormal;
  TcxContainerHotState HotState = chsNoHotTrack;
  TcxBorders Edges = cxBordersAll;
  bool Created = true;
  int ThemePart = 0;
  int ThemeState = 0;
  TcxCustomLookAndFeelPainterClass Painter = nullptr;  // the skin painter, when any
  bool NativeStyle = false;
  int ThemedObjectType = 0;
  bool Shadow = false;

  virtual void DrawBorder(TcxCanvas* canvas, TRect r);
  virtual TcxContainerBorderStyle GetBorderStyle() { return BorderStyle; }
  virtual void InternalPaint(TcxCanvas* canvas);
  virtual void SetBackgroundColor(TColor value) { BackgroundColor = value; }
  virtual void Assign(TcxContainerViewInfo* source);
  // A new empty region; editors add their changed parts.
  virtual std::unique_ptr<TcxRegion> GetUpdateRegion(TcxContainerViewInfo* previous);
  virtual void Offset(int dx, int dy);
  virtual void Paint(TcxCanvas* canvas) { InternalPaint(canvas); }
};

class TcxContainer : public TcxControl, public IcxMouseTrackingCaller {
  QVD_CLASS(TcxContainer, TcxControl)

 public:
  // `style_class` nil: TcxContainerStyle. `inplace`: the container edits
  // in place for a host control; IsInplace answers it from the start, so
  // the styles made by this constructor already see it (an in-place
  // editor's styles take no default controller).
  explicit TcxContainer(TComponent* owner, TcxContainerStyleClass style_class = nullptr, bool inplace = false);
  ~TcxContainer() override;

  TcxContainerStyles* Styles() const { return styles_.get(); }
  TcxContainerStyle* Style() const { return styles_->Style(); }
  TcxContainerStyle* StyleFocused() const { return styles_->StyleFocused(); }
  TcxContainerStyle* StyleDisabled() const { return styles_->StyleDisabled(); }
  TcxContainerStyle* StyleHot() const { return styles_->StyleHot(); }
  TcxStyleController* FakeStyleController() const { return Style()->StyleController(); }
  TcxContainerStyle* ActiveStyle() { return GetActiveStyle(); }
  TcxContainerViewInfo* ViewInfo();
  TWinControl* InnerControl() const { return inner_control_; }
  void SetInnerControl(TWinControl* value);

  // ParentFont as the container keeps it.
  bool ParentFont() const { return parent_font_; }
  void SetParentFont(bool value) { parent_font_ = value; }

  void UpdateMouseState(bool from_mouse = false);
  void LockInnerBounds(bool lock);
  bool InnerBoundsLocked() const { return inner_bounds_lock_ > 0; }
  TFont* GetDrawFont();
  bool IsStylePropertyStored(const std::string& name, bool not_normal);
  // Key-down from the inner control, handled as the container's own.
  void ContainerKeyDown(uint16_t& key, platform::gui::TShiftState shift) { KeyDown(key, shift); }
  // The window region last applied (none when the whole window shows).
  const std::optional<platform::gui::Region>& WindowRegion() const { return window_region_; }
  bool MouseHandled() const { return mouse_handled_; }

  // Virtual operations.
  virtual void AdjustInnerControl();
  virtual void UpdateScrollBarBounds(TScrollBarKind kind);
  virtual void CalculateViewInfo(TPoint p, bool hot_tracking);
  virtual bool AllowsTabNavigation() { return true; }
  virtual bool CanHaveTransparentBorder();
  virtual bool CanRefreshContainer();
  virtual bool CanShowPopupMenu(TPoint) { return true; }
  virtual void ContainerStyleChanged(TcxContainerStyle* style);
  virtual std::optional<platform::gui::Region> GetWindowRegion();
  virtual void InnerControlBoundsChanged() {}
  virtual void RefreshMouseState() { UpdateMouseState(); }
  virtual bool UsesButtonFaceColor() { return false; }
  virtual bool HandleInnerControlMessage(platform::gui::TMessage&) { return false; }
  virtual void MouseStateChanged() {}
  virtual bool RefreshContainer(TPoint p, platform::gui::TMouseButton button, platform::gui::TShiftState shift,
                                bool from_mouse);
  virtual void MouseTrackingLeave();
  virtual TcxContainerStyle* GetActiveStyle();
  virtual TColor GetBackgroundColor();
  virtual TColor GetBorderColor();
  virtual TRect GetBorderExtent();
  virtual void GetColorSettings(TColor& background, TColor& border);
  virtual int GetVisualState();
  virtual bool GetVisibleControlRect(const TRect& bounds, TWinControl* control, TRect& result);
  virtual TRect GetInnerControlBounds();
  virtual TRect GetShadowBounds() { return {}; }
  virtual TcxContainerStyleClass GetStyleClass() const { return style_class_; }
  virtual TcxContainerStyle* GetActiveStyleEx();
  virtual TcxContainerStyleValues GetNotStoredStyleValues() { return 0; }
  virtual bool IsFocusedEx() { return IsFocused(); }
  virtual bool UsesDefaultChildHandling() { return false; }
  virtual bool IsMouseTrackingEx() { return IsMouseTracking(this); }
  virtual bool UsesNativeTheme() { return false; }
  virtual bool IsReadOnly() { return false; }
  virtual bool IsTransparentContainer() { return false; }
  virtual void AdjustInnerControlBounds();
  virtual void UpdateCanvasClipRegion(TcxCanvas* canvas);
  virtual void InnerControlChanged() {}
  virtual void SetWindowRegionEx();
  virtual int GetThemedObjectType() { return 3; }
  virtual int GetThemePart() { return 3; }
  virtual int GetThemeState();
  virtual TRect ScreenToClientRect(const TRect& r);
  virtual void FocusInnerControl();
  virtual void SetDragKind(platform::gui::TDragMode value);
  virtual void SetScrollBarVisible(TScrollBarKind kind, bool visible);
  virtual void SetShadowFlag() {}
  virtual TRect GetVisibleBounds();
  virtual bool IsContainerFocused() { return false; }
  virtual bool IsInplace() { return inplace_; }
  virtual bool HasShadow();
  virtual void SyncInnerScrollBars() {}

  // TcxControl.
  bool IsFocused() const override;
  bool UsesScrollBars() override { return false; }
  bool FocusWhenChildIsClicked(platform::gui::TWinControl*) override { return false; }
  bool CanDrag(int, int) override { return false; }
  TRect GetClientBounds() override;
  // Over the frame outside the inner control: the arrow.
  TCursor GetCursor(int x, int y) override;
  bool CanFocusOnClick() override;
  void UpdateScrollBars() override;
  void MouseEnter(platform::gui::TWinControl* control) override;
  void MouseLeave(platform::gui::TWinControl* control) override;
  void BoundsChanged() override;
  void FocusChanged() override;
  void SetFocus() override;
  void WndProc(platform::gui::TMessage& message) override;

  // IcxMouseTrackingCaller.
  void MouseLeave() override { MouseTrackingLeave(); }

 protected:
  void Paint() override;
  void MouseDown(platform::gui::TMouseButton button, platform::gui::TShiftState shift, int x, int y) override;
  void MouseMove(platform::gui::TShiftState shift, int x, int y) override;
  void MouseUp(platform::gui::TMouseButton button, platform::gui::TShiftState shift, int x, int y) override;
  void KeyDown(uint16_t& key, platform::gui::TShiftState shift) override;
  void DoContextPopup(TPoint mouse_pos, bool& handled) override;
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;
  virtual TcxContainerViewInfo* CreateViewInfo() { return new TcxContainerViewInfo; }
  void UpdateHotState(TPoint p, platform::gui::TMouseButton button, platform::gui::TShiftState shift,
                      bool from_mouse, bool has_button);
  bool IsCreating() const { return creating_; }
  bool IsStyleUpdating() const { return style_updating_; }

 private:
  TcxContainerState ComputeState(TPoint p, bool hot_tracking, TcxContainerStyle* style);

  TcxContainerStyleClass style_class_;
  bool inplace_;
  std::unique_ptr<TcxContainerViewInfo> view_info_;
  std::unique_ptr<TcxContainerStyles> styles_;
  TWinControl* inner_control_ = nullptr;
  TcxContainerState last_state_ = 0;
  TcxContainerStyle* active_style_ = nullptr;
  bool mouse_state_reported_ = false;
  int hot_state_counter_ = 0;
  int inner_bounds_lock_ = 0;
  bool creating_ = true;
  bool style_updating_ = false;
  bool parent_font_ = true;
  bool mouse_handled_ = false;
  int mouse_state_changed_counter_ = 0;
  std::optional<platform::gui::Region> window_region_;
  TPoint last_point_{-1, -1};
};

// Unit routines.
int GetContainerBorderWidth(TcxContainerBorderStyle style, bool skin = false);
// The extents of each side (left, top, right, bottom as a rectangle).
TRect GetContainerBorderExtent(TcxContainerBorderStyle style, bool transparent_border, bool native_style,
                               TcxBorders edges, bool has_border, bool shadow);
// The shadow strips 3 pixels wide to the right and below r, offset by 3.
void DrawContainerShadow(TcxCanvas* canvas, const TRect& r);
// The strips of `outer` outside `inner`.
platform::gui::Region FrameRegion(const TRect& outer, const TRect& inner);
void InvalidateRectFrame(TWinControl* control, const TRect& outer, const TRect& inner);
bool IsControlWindow(TWinControl* control, TWinControl* window);
bool IsInnerControlWindow(TWinControl* container, TWinControl* window);
// Compares with case (bytes) or without (ASCII letters upper-cased).
bool StringsEqual(const std::string& a, const std::string& b, bool case_sensitive);
bool CanUseNativeTheme();
platform::gui::TShiftState GetShiftState();
TRect GetControlRect(TWinControl* control);
void FillRectFrame(TcxCanvas* canvas, const TRect& outer, const TRect& inner, TColor color);
// Without buffered painting on this platform: a plain repaint, and
// painting the window into dc.
void RepaintWindowBuffered(TWinControl* control);
void PaintWindowBuffered(TWinControl* control, platform::gui::DeviceContext* dc);
// Moves the focus to the next (or previous) control that takes it, outside
// `from` and its descendants.
void SelectNextControl(TWinControl* from, bool forward);

// The container unit: the list of open popup windows and the three thread
// hooks (call-window-procedure, get-message, mouse) that serve them. No
// popup window class exists here, so the list stays empty and the hooks
// pass every event on.
void StartContainerUnit();
void StopContainerUnit();
// The hooks installed (0 outside the unit or without an application).
int ContainerHookCount();
// The open popup windows the hooks serve.
std::vector<TWinControl*>& OpenPopupWindows();

}  // namespace ui::core
