// The five looks of the painter interface (painter.h):
//
// | painter  | base     | border                          | buttons                                 |
// |----------|----------|---------------------------------|-----------------------------------------|
// | standard | custom   | 2: shadow/highlight, dark/light | 3-D, 3 (default) or 2 wide, text shift 1 |
// | flat     | custom   | 1: sunken outer edge            | 3-D, 2 (default) or 1 wide, text shift 1 |
// | ultra-   | custom   | 1: button shadow                | one colour by state, selection faces     |
// | flat     |          |                                 |                                         |
// | Office 11| ultra-   | 1: Office11BorderColor          | palette faces and frames                |
// |          | flat     |                                 |                                         |
// | Windows  | standard | the ListView theme's outer ring | the Button theme's colours              |
// | XP       |          |                                 |                                         |
//
// The Windows XP painter asks the theme for each part and falls back to
// the standard drawing part by part when its theme type is missing; the
// Office 11 painter draws scroll bars the Windows XP way when the
// ScrollBar type is themed, else the standard way.
//
// Scroll-bar page areas of every look are filled with the two shared 8 by
// 8 page patterns (button face and button highlight, or black and 3-D
// dark shadow, alternating like a checkerboard), made by the painter
// unit's start-up and rebuilt whenever the system colours change.
#pragma once

#include "ui/core/painter.h"

namespace ui::core {

class TcxStandardLookAndFeelPainter : public TcxCustomLookAndFeelPainter {
 public:
  static const TcxStandardLookAndFeelPainter* Instance();
  TcxLookAndFeelStyle LookAndFeelStyle() const override { return lfsStandard; }
  int BorderSize() const override { return 2; }
  void DrawBorder(TcxCanvas* canvas, const TRect& r) const override;
  int ButtonBorderSize(TcxPainterButtonState state = cxbsNormal) const override { return state == cxbsDefault ? 3 : 2; }
  int ButtonTextShift() const override { return 1; }
  void DrawButtonBorder(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const override;
  void DrawScrollBarPart(TcxCanvas* canvas, bool horizontal, const TRect& r, TcxPainterScrollBarPart part,
                         TcxPainterButtonState state) const override;

 protected:
  TcxStandardLookAndFeelPainter() = default;
};

class TcxFlatLookAndFeelPainter : public TcxCustomLookAndFeelPainter {
 public:
  static const TcxFlatLookAndFeelPainter* Instance();
  TcxLookAndFeelStyle LookAndFeelStyle() const override { return lfsFlat; }
  int BorderSize() const override { return 1; }
  void DrawBorder(TcxCanvas* canvas, const TRect& r) const override;
  int ButtonBorderSize(TcxPainterButtonState state = cxbsNormal) const override { return state == cxbsDefault ? 2 : 1; }
  int ButtonTextShift() const override { return 1; }
  void DrawButtonBorder(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const override;
  void DrawScrollBarPart(TcxCanvas* canvas, bool horizontal, const TRect& r, TcxPainterScrollBarPart part,
                         TcxPainterButtonState state) const override;

 protected:
  TcxFlatLookAndFeelPainter() = default;
};

class TcxUltraFlatLookAndFeelPainter : public TcxCustomLookAndFeelPainter {
 public:
  static const TcxUltraFlatLookAndFeelPainter* Instance();
  TcxLookAndFeelStyle LookAndFeelStyle() const override { return lfsUltraFlat; }
  int BorderSize() const override { return 1; }
  void DrawBorder(TcxCanvas* canvas, const TRect& r) const override;
  int ButtonBorderSize(TcxPainterButtonState state = cxbsNormal) const override { return state == cxbsDefault ? 2 : 1; }
  // Hot: GetLightDownedSelColor; pressed: GetLightSelColor; else button face.
  TColor ButtonColor(TcxPainterButtonState state) const override;
  // Pressed: highlight text; else the base rule.
  TColor ButtonSymbolColor(TcxPainterButtonState state, TColor default_color = platform::gui::clDefault) const override;
  void DrawButtonBorder(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const override;
  bool IsScrollBarHotTrack() const override { return true; }
  void DrawScrollBarPart(TcxCanvas* canvas, bool horizontal, const TRect& r, TcxPainterScrollBarPart part,
                         TcxPainterButtonState state) const override;

 protected:
  TcxUltraFlatLookAndFeelPainter() = default;
};

class TcxOffice11LookAndFeelPainter : public TcxUltraFlatLookAndFeelPainter {
 public:
  static const TcxOffice11LookAndFeelPainter* Instance();
  TcxLookAndFeelStyle LookAndFeelStyle() const override { return lfsOffice11; }
  void DrawBorder(TcxCanvas* canvas, const TRect& r) const override;
  // Hot: entry 22; pressed: entry 24; disabled: button face; else entry 2.
  TColor ButtonColor(TcxPainterButtonState state) const override;
  // Pressed without the scheme colours: highlight text; disabled: entry
  // 31; else entry 30.
  TColor ButtonSymbolColor(TcxPainterButtonState state, TColor default_color = platform::gui::clDefault) const override;
  void DrawButtonBorder(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const override;
  void DrawScrollBarPart(TcxCanvas* canvas, bool horizontal, const TRect& r, TcxPainterScrollBarPart part,
                         TcxPainterButtonState state) const override;

 protected:
  TcxOffice11LookAndFeelPainter() = default;
};

class TcxWinXPLookAndFeelPainter : public TcxStandardLookAndFeelPainter {
 public:
  static const TcxWinXPLookAndFeelPainter* Instance();
  TcxLookAndFeelStyle LookAndFeelStyle() const override { return lfsNative; }
  int BorderSize() const override;
  void DrawBorder(TcxCanvas* canvas, const TRect& r) const override;
  int ButtonTextShift() const override { return 0; }
  TColor ButtonColor(TcxPainterButtonState state) const override;
  TColor ButtonSymbolColor(TcxPainterButtonState state, TColor default_color = platform::gui::clDefault) const override;
  bool IsScrollBarHotTrack() const override { return true; }
  int ScrollBarMinimalThumbSize(bool vertical) const override;
  void DrawScrollBarPart(TcxCanvas* canvas, bool horizontal, const TRect& r, TcxPainterScrollBarPart part,
                         TcxPainterButtonState state) const override;

 protected:
  TcxWinXPLookAndFeelPainter() = default;
};

// The shared page patterns (null before the unit's start-up); rebuilt
// from the current system colours by RebuildPagePatterns.
TBitmap* ScrollBarPagePattern(bool pressed);
void RebuildPagePatterns();

// The painter unit: the extended painters list, the page patterns and a
// primary system-palette notifier that rebuilds them.
void StartPaintersUnit();
void StopPaintersUnit();

}  // namespace ui::core
