// The spin editor's view data and view info: its buttons laid out in one
// step and painted with arrows.
//
// Layout (R: the client rectangle; BW: CalcEditButtonWidth of the last
// button; A: the arrow size, the height of GetArrowSize(BW + 2,
// R.Height() / 2 + 2); W and FW: the plain and fast button widths):
//   classic      W = 4A - 3, FW = MulDiv(W, 3, 2)
//   spin theme   h = the vertical text margins + the height of "Zg";
//                W = h / 2 rounded up, FW = MulDiv(W, 3, 2)
//   skin painter c = the painter's button content height;
//                W = c / 2 + A, FW = 3W / 2 (+1 when c is odd)
// g1 is 1 when the spin theme is usable and button 0 is not custom drawn,
// g2 is g1 on Windows Vista or later; both 0 otherwise (always here).
// From left to right:
//   sbpVert          [2] | 1 over 0 (a BW-wide column, 0 the lower half,
//                    one row taller when the height less g1 is odd) | [3]
//   sbpHorzRight     [2] 0 (gap g1) 1 [3], all at the right
//   sbpHorzLeftRight [2] 0 at the left (left aligned), 1 [3] at the right
// The horizontal buttons end g2 above R's bottom, except button 0 in
// sbpHorzRight. Spreading leaves button 0 of sbpVert fixed; it then takes
// button 1's left and right. Visible bounds: the bounds within R. A button
// is pressed also while the control's keyboard arrow names it (arrow =
// index + 1); no button is hot while a keyboard arrow is held.
//
// Painting: the text editor's, then, in the themed styles (button 0 with a
// theme part, not sbpHorzLeftRight, not custom drawn), the separator
// between the buttons in the background colour. Button frames by style:
// hot flat and ultra-flat/Office 11 by frame kinds of the button and
// position (tables in the source); the others as every editor's. Content:
// DrawEditArrows with the view info's arrow size, a double arrow on the
// fast buttons; directions sbpVert down, up, left, right, the horizontal
// positions left, right, left, right (buttons 0 to 3); disabled: a
// clBtnHighlight copy one pixel right and down under a clBtnShadow one.
//
// Hit test: -1 inside the client rectangle, else -2; no button is a part.
//
// GUI thread only.
#pragma once

#include <functional>
#include <memory>

#include "ui/editors/spin_edit_buttons.h"
#include "ui/editors/text_edit_view.h"

namespace ui::editors {

class TcxSpinEditButtonViewInfo : public TcxEditButtonViewInfoEx {
  QVD_CLASS(TcxSpinEditButtonViewInfo, TcxEditButtonViewInfoEx)

 public:
  int ThemePart = 0;  // the "Spin" theme's part (0: none)
  bool BackgroundPartiallyTransparent = false;
  void Assign(TPersistent* source) override;
};

class TcxSpinEditViewInfo : public TcxCustomTextEditViewInfo {
  QVD_CLASS(TcxSpinEditViewInfo, TcxCustomTextEditViewInfo)

 public:
  int ArrowSize = 0;
  TcxSpinEditButtonsPosition ButtonsPosition = sbpVert;
  TPoint DelimiterLine[2];  // the separator's end points; both zero: none

  // Each answers whether it draws button `index` itself (only assigned
  // ones are asked).
  std::function<bool(int index)> OnCustomDrawButton;
  std::function<bool(int index)> OnCustomDrawButtonBackground;
  std::function<bool(int index)> OnCustomDrawButtonBorder;
  bool IsButtonCustomDrawn(int index) const;

  TcxSpinEditButtonViewInfo& SpinButton(int index) const {
    return static_cast<TcxSpinEditButtonViewInfo&>(*ButtonsInfo[static_cast<size_t>(index)]);
  }

  std::unique_ptr<TcxEditButtonViewInfoEx> CreateButtonViewInfo() override {
    return std::make_unique<TcxSpinEditButtonViewInfo>();
  }
  void InternalPaint(TcxCanvas* canvas) override;
  void DrawButtonFrame(TcxCanvas* canvas, const TcxEditButtonViewInfoEx& b, TRect& r, TColor& face,
                       TColor& text) override;
  void DrawButtonBackground(TcxCanvas* canvas, const TRect& r, TColor face) override;
  void DrawButtonContent(TcxCanvas* canvas, const TcxEditButtonViewInfoEx& b, const TRect& r, TColor text,
                         bool pressed_shift) override;
  int GetHitTestIndex(TPoint p) const override;
  TRect GetPartRect(int index) const override;
  void Offset(int dx, int dy) override;
  void Assign(ui::core::TcxContainerViewInfo* source) override;

  // The frame kind of a button in the hot-flat style (0-7) and in the
  // ultra-flat and Office 11 styles (0-6).
  int HotFlatFrameKind(int index) const;
  int UltraFlatFrameKind(int index) const;

 private:
  void DrawHotFlatFrame(TcxCanvas* canvas, const TcxEditButtonViewInfoEx& b, TRect& r, TColor& face, TColor& text);
  void DrawUltraFlatFrame(TcxCanvas* canvas, const TcxEditButtonViewInfoEx& b, TRect& r, TColor& face,
                          TColor& text);
  // The button rectangle DrawButtonBackground fills (set by the frame).
  TRect background_rect_;
  bool background_rect_set_ = false;
  const TcxEditButtonViewInfoEx* painting_ = nullptr;
};

class TcxSpinEditViewData : public TcxCustomTextEditViewData {
  QVD_CLASS(TcxSpinEditViewData, TcxCustomTextEditViewData)

 public:
  using TcxCustomTextEditViewData::TcxCustomTextEditViewData;

  void Calculate(TcxCanvas* canvas, const TRect& bounds, TPoint p, platform::gui::TMouseButton button,
                 platform::gui::TShiftState shift, TcxCustomEditViewInfo* view_info, bool is_mouse_event) override;
  void CalculateButtonsViewInfo(TcxCanvas* canvas, TRect& area, TPoint p, platform::gui::TMouseButton button,
                                platform::gui::TShiftState shift, TcxCustomEditViewInfo* view_info,
                                bool is_mouse_event) override;
  bool IsButtonFixed(int index) const override { return index == 0 && Position() == sbpVert; }

  // The settings' buttons (defaults without spin settings).
  TcxSpinEditButtons* SpinButtons() const;
  TcxSpinEditButtonsPosition Position() const;
  // The control's keyboard arrow (0 without a control).
  int KeyboardPressedArrow() const;

  // Environment queries (no theme engine or Vista here; tests override).
  virtual bool IsSpinThemeUsable(const TcxCustomEditViewInfo* view_info) const;
  virtual bool IsWindowsVistaOrLater() const;

 protected:
  // Places every button in `area` at once (see the file comment).
  void PlaceButtons(TcxCanvas* canvas, TcxSpinEditViewInfo* vi, TRect& area);
  int ButtonState(TcxSpinEditViewInfo* vi, int index);

 private:
  TPoint mouse_;
  platform::gui::TMouseButton mouse_button_ = platform::gui::mbLeft;
  platform::gui::TShiftState shift_ = 0;
  bool mouse_event_ = false;
  TcxSpinEditButtons default_buttons_{nullptr};
};

}  // namespace ui::editors
