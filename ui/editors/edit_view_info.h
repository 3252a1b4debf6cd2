// TcxCustomEditViewInfo: the painting record of one editor. The view data
// (edit_view_data.h) fills it; the editor paints it, hit-tests against it
// and repaints only what changed between two of them.
//
// Painting order: the part of the bounds outside the frame is filled with
// the background (not for a transparent or in-place editor), the shadow is
// drawn around the frame, then the frame by border style (ebsFlat: a sunken
// edge and a clBtnFace line inside it; ebs3D: a sunken edge and a
// cl3DDkShadow/cl3DLight line inside it; ebsNone: nothing; any other, and
// any when drawn natively: a frame of the border width in BorderColor),
// then the client area in the background colour unless transparent; the
// buttons' visible bounds are clipped out of all of this. Then each button
// (clipped to its visible bounds when it reaches outside the bounds): its
// frame by resolved style, its face, its content (see the source for the
// table of styles).
//
// Button state: 0 disabled, 1 normal, 2 pressed, 3 hot. Hit test: the
// index of the first button holding the point, else -1 inside the client
// rectangle, -2 outside it.
//
// No skin painter exists on this platform: the skin hooks answer clDefault
// and are never consulted. GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/win_control.h"
#include "ui/core/container.h"
#include "ui/editors/edit_buttons.h"
#include "ui/editors/edit_style.h"

namespace ui::editors {

// The record of one visible button as the editor paints it.
class TcxEditButtonViewInfoEx : public TcxEditButtonViewInfo {
  QVD_CLASS(TcxEditButtonViewInfoEx, TcxEditButtonViewInfo)

 public:
  TRect VisibleBounds;
  bool LeftAlignment = false;
  bool IsTextSide = false;  // the button of its side next to the text area
  bool HasCustomColor = false;
  TColor Color = platform::gui::clBtnFace;
  platform::gui::TBitmap* Glyph = nullptr;  // the button's, not owned
  TAlignment ContentAlignment = taCenter;
  std::string Hint;
  int NativeState = 0;
  bool NativeStyle = false;

  void Assign(TPersistent* source) override;
  // Equals, and the same bounds and painting inputs.
  bool SameAs(const TcxEditButtonViewInfoEx& other) const;
};

class TcxCustomEditViewInfo : public ui::core::TcxContainerViewInfo {
  QVD_CLASS(TcxCustomEditViewInfo, ui::core::TcxContainerViewInfo)

 public:
  TcxCustomEditViewInfo() = default;

  std::vector<std::unique_ptr<TcxEditButtonViewInfoEx>> ButtonsInfo;
  TcxEditBorderStyle EditBorderStyle = ebsNone;
  bool IsInplace = false;
  bool Transparent = false;
  bool Enabled = true;
  bool Focused = false;
  int PressedButton = -1;
  int HotButton = -1;
  int LastPressedButton = -1;
  int LastHotButton = -1;
  bool CaptureMouse = false;  // a button was pressed: the editor takes the mouse
  TRect TextRect;
  TPoint TextOffset;
  TColor TextColor = platform::gui::clWindowText;
  platform::gui::TFont* Font = nullptr;  // not owned
  TcxEditPopupBorderStyle PopupBorderStyle = epbsDefault;
  // The window the view info is shown in (none: nothing to repaint).
  platform::gui::TWinControl* Window = nullptr;

  // Slots.
  virtual std::unique_ptr<TcxEditButtonViewInfoEx> CreateButtonViewInfo() {
    return std::make_unique<TcxEditButtonViewInfoEx>();
  }
  virtual void GetSkinBackgroundColors(TColor& background, TColor& text) {
    background = text = platform::gui::clDefault;
  }
  virtual int GetHitTestIndex(TPoint p) const;
  virtual TRect GetPartRect(int index) const;
  virtual void DrawButton(TcxCanvas* canvas, int index);
  virtual void SetTextOffset(TPoint p) { TextOffset = p; }
  virtual void RememberHotAndPressed() {
    LastHotButton = HotButton;
    LastPressedButton = PressedButton;
  }
  // Draws the frame of a button; r becomes the content rectangle.
  virtual void DrawButtonFrame(TcxCanvas* canvas, const TcxEditButtonViewInfoEx& b, TRect& r, TColor& face,
                               TColor& text);
  virtual void DrawButtonBackground(TcxCanvas* canvas, const TRect& r, TColor face) { canvas->FillRect(r, face); }
  virtual void PaintButton(TcxCanvas* canvas, int index);
  virtual void DrawButtonContent(TcxCanvas* canvas, const TcxEditButtonViewInfoEx& b, const TRect& r,
                                 TColor text, bool pressed_shift);
  virtual bool HasHotButton() const { return HotButton >= 0; }
  virtual bool IsPointOverButton(TPoint p) const { return GetHitTestIndex(p) >= 0; }
  virtual std::string GetHintText(TPoint p) const;
  // Invalidates what differs from `previous` through `invalidate` (the
  // window's, by the other overload); nothing without a window.
  virtual void RepaintChanges(const TcxCustomEditViewInfo& previous,
                              const std::function<void(const TRect&)>& invalidate) const;
  void Repaint(const TcxCustomEditViewInfo& previous) const;

  // The container's.
  void InternalPaint(TcxCanvas* canvas) override;
  std::unique_ptr<ui::core::TcxRegion> GetUpdateRegion(ui::core::TcxContainerViewInfo* previous) override;
  void Offset(int dx, int dy) override;
  void Assign(ui::core::TcxContainerViewInfo* source) override;

 protected:
  // Whether `previous` has the same layout values (see RepaintChanges).
  bool SameLayout(const TcxCustomEditViewInfo& previous) const;
  void DrawFrameAndBackground(TcxCanvas* canvas);

 private:
  bool painting_buttons_ = false;
};

}  // namespace ui::editors
