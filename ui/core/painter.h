// The painter interface: a painter draws the standard parts of the
// library's controls (borders, buttons, arrows, scroll-bar parts) and
// answers the colours and sizes of one look.
//
// Painters hold no state: each look is one immutable object reached
// through its class's Instance(), and a "painter class" is a pointer to
// that object (TcxCustomLookAndFeelPainterClass). Every operation is
// virtual; TcxCustomLookAndFeelPainter gives the defaults and each look
// overrides what differs (painters.h). Drawing operations draw on a
// TcxCanvas with its brush, pen and font and leave the brush style solid
// when they changed it. Colours may be system colour constants; clDefault
// asks for the painter's own colour.
//
// GUI thread only (the painters draw with the canvas of the caller).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ui/core/canvas.h"

namespace ui::core {

enum TcxPainterButtonState : uint8_t { cxbsDefault, cxbsNormal, cxbsHot, cxbsPressed, cxbsDisabled };
enum TcxPainterArrowDirection : uint8_t { adUp, adDown, adLeft, adRight };
enum TcxPainterScrollBarPart : uint8_t {
  sbpNone = 0,
  sbpLineUp = 1,    // the first arrow (up or left)
  sbpLineDown = 2,  // the second arrow (down or right)
  sbpThumbnail = 3,
  sbpPageUp = 4,    // the page area before the thumb
  sbpPageDown = 5,  // the page area after the thumb
};
// The ordinal of a painter's look.
enum TcxLookAndFeelStyle : int { lfsFlat = 0, lfsStandard = 1, lfsUltraFlat = 2, lfsNative = 3, lfsOffice11 = 4 };

// The edit buttons number their states differently (0 disabled, 1 normal,
// 2 pressed, 3 hot); this is the one place the two meet. Any other value
// is normal.
TcxPainterButtonState PainterButtonStateOfEditButton(int edit_button_state);

// The arrow triangle of DrawArrow and DrawButtonArrow: with
// `proportional`, r is first made square by shrinking its longer side by
// half the difference on each side; the size s is `size`, or when 0
// (width - 1) / 4 + 1 for up and down, (height - 1) / 4 + 1 for left and
// right; the arrow is 2s - 1 across and s deep, its top at
// MulDiv(top + bottom - H, 1, 2) and its left at (left + right - W) / 2,
// the apex on the middle column or row. Points in drawing order.
std::array<TPoint, 3> GetArrowPoints(TRect r, TcxPainterArrowDirection direction, int size, bool proportional);

class TcxCustomLookAndFeelPainter {
 public:
  virtual ~TcxCustomLookAndFeelPainter() = default;
  static const TcxCustomLookAndFeelPainter* Instance();

  virtual TcxLookAndFeelStyle LookAndFeelStyle() const { return lfsStandard; }
  // Borders of a control.
  virtual int BorderSize() const { return 0; }
  virtual void DrawBorder(TcxCanvas* canvas, const TRect& r) const {}
  virtual TColor SizeGripAreaColor() const { return platform::gui::clBtnFace; }
  // A filled arrow centred in r.
  virtual void DrawArrow(TcxCanvas* canvas, const TRect& r, TcxPainterArrowDirection direction, TColor color) const;
  // Buttons.
  virtual int ButtonBorderSize(TcxPainterButtonState state = cxbsNormal) const { return 0; }
  virtual TColor ButtonColor(TcxPainterButtonState state) const { return platform::gui::clBtnFace; }
  virtual int ButtonTextShift() const { return 0; }
  // Disabled: button shadow; otherwise `default_color`, or button text for
  // clDefault.
  virtual TColor ButtonSymbolColor(TcxPainterButtonState state, TColor default_color = platform::gui::clDefault) const;
  virtual void DrawButtonBorder(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const {}
  // 1. the border (with `draw_border`) and r shrunk by its size; 2. r
  // filled with `color` (clDefault: ButtonColor); 3. the font in
  // `text_color` (clDefault: ButtonSymbolColor), clear brush; 4. an odd
  // height loses its bottom row, then a height below 18 gains a row at the
  // top; 5. pressed: r moved by ButtonTextShift; 6. the caption centred,
  // prefix shown, word-wrapped or single-line, engraved when disabled;
  // 7. the brush solid again. `further` is not used.
  virtual void DrawButton(TcxCanvas* canvas, const TRect& r, const std::string& caption, TcxPainterButtonState state,
                          bool draw_border = true, TColor color = platform::gui::clDefault,
                          TColor text_color = platform::gui::clDefault, bool word_wrap = false,
                          bool further = false) const;
  // The arrow glyph of a button: moved by ButtonTextShift when pressed; in
  // ButtonSymbolColor, or engraved (button highlight one pixel right and
  // down, then button shadow) when disabled.
  virtual void DrawButtonArrow(TcxCanvas* canvas, const TRect& r, TcxPainterArrowDirection direction,
                               TcxPainterButtonState state) const;
  // Scroll bars.
  virtual bool IsScrollBarHotTrack() const { return false; }
  virtual int ScrollBarMinimalThumbSize(bool vertical) const { return 8; }
  // DrawScrollBarPart of the page area after the thumb over r, normal.
  virtual void DrawScrollBarBackground(TcxCanvas* canvas, const TRect& r, bool horizontal) const;
  // Nothing for an empty r or a disabled thumb; else the look's drawing.
  virtual void DrawScrollBarPart(TcxCanvas* canvas, bool horizontal, const TRect& r, TcxPainterScrollBarPart part,
                                 TcxPainterButtonState state) const {}
  // Hooks of skin painters; no look of this library overrides them.
  virtual void DrawEditButtonContent(TcxCanvas* canvas, const TRect& r, int button_kind,
                                     TcxPainterButtonState state) const {}
  virtual TSize EditButtonContentSize() const { return {0, 0}; }
  virtual TColor EditButtonTextColor() const { return platform::gui::clDefault; }
  virtual TColor EditorBorderColor(bool hot) const { return platform::gui::clDefault; }

 protected:
  TcxCustomLookAndFeelPainter() = default;
  // Whether the scroll-bar part is to be drawn at all.
  static bool ScrollBarPartVisible(const TRect& r, TcxPainterScrollBarPart part, TcxPainterButtonState state);
};

using TcxCustomLookAndFeelPainterClass = const TcxCustomLookAndFeelPainter*;

}  // namespace ui::core
