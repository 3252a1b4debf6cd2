// The base painter's side buttons, progress bar, size grip, tool-bar
// button, glyph layout, raised background, glyphs, vertical text, group
// box, splitter, the numbered hooks and the clock face.
#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/gui/frame_control.h"
#include "platform/gui/geometry.h"
#include "ui/core/bitmaps.h"
#include "ui/core/control.h"
#include "ui/core/geometry.h"
#include "ui/core/graphics.h"
#include "ui/core/image_list.h"
#include "ui/core/painter.h"
#include "ui/core/painter_support.h"

namespace ui::core {

namespace gui = platform::gui;

namespace {

// The frame sides of a side button: open on the left (false) or right.
TcxBorders SideButtonSides(bool side) { return side ? (bLeft | bTop | bBottom) : (bTop | bRight | bBottom); }

int32_t RoundToInt(double v) {
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(std::lround(v));
}

void HLine(TcxCanvas* canvas, int64_t x0, int64_t x1, int64_t y) {
  canvas->MoveTo(Sat(x0), Sat(y));
  canvas->LineTo(Sat(x1), Sat(y));
}

void VLine(TcxCanvas* canvas, int64_t y0, int64_t y1, int64_t x) {
  canvas->MoveTo(Sat(x), Sat(y0));
  canvas->LineTo(Sat(x), Sat(y1));
}

// The splitter's line mark along L in the pen's colour: a line with three
// two-pixel dashes at its middle.
void DrawSplitterMark(TcxCanvas* canvas, const TRect& l, bool horizontal, TColor color) {
  canvas->Pen()->SetColor(color);
  auto segment = [&](int64_t from, int64_t to) {
    if (horizontal) {
      HLine(canvas, from, to, l.Top);
    } else {
      VLine(canvas, from, to, l.Left);
    }
  };
  const int64_t start = horizontal ? l.Left : l.Top;
  const int64_t end = horizontal ? l.Right : l.Bottom;
  const int64_t m = (start + end) / 2;
  segment(start, m - 5);
  segment(m - 4, m - 2);
  segment(m - 1, m + 1);
  segment(m + 2, m + 4);
  segment(m + 5, end);
}

// One hand of the clock: a filled four-sided path from the tip round the
// centre to the tail.
void DrawClockHand(TcxCanvas* canvas, double cx, double cy, double rx, double ry, double a, double tip,
                   double tail, double width) {
  constexpr double kPi = 3.14159265358979323846;
  const TPoint points[] = {
      {RoundToInt(cx + std::cos(a) * tip * rx), RoundToInt(cy + std::sin(a) * tip * ry)},
      {RoundToInt(cx + std::cos(a + kPi / 2) * width / 2), RoundToInt(cy + std::sin(a + kPi / 2) * width / 2)},
      {RoundToInt(cx + std::cos(a + kPi) * tail * rx), RoundToInt(cy + std::sin(a + kPi) * tail * ry)},
      {RoundToInt(cx + std::cos(a + 3 * kPi / 2) * width / 2),
       RoundToInt(cy + std::sin(a + 3 * kPi / 2) * width / 2)},
  };
  canvas->SetPixel(points[0].X, points[0].Y, 0x808000);
  gui::DeviceContext* dc = canvas->Handle();
  canvas->Brush()->SetColor(0x808000);
  canvas->Pen()->SetColor(0x808000);
  canvas->Canvas()->RequiredState(gui::TCanvas::csBrushValid | gui::TCanvas::csPenValid);
  dc->BeginPath();
  dc->MoveToEx(points[0].X, points[0].Y);
  for (int i = 1; i <= 4; ++i) dc->LineTo(points[i % 4].X, points[i % 4].Y);
  dc->EndPath();
  dc->FillPath();
}

// Disabled text through a temporary bitmap: the text's pixels, written in
// black on white in a bitmap of the text rectangle, are set in button
// highlight one pixel right and down, then in button shadow in place (the
// embossed look). The bitmap covers only the part of the rectangle that
// can reach the drawable area (one pixel more up and left for the shifted
// pass), so its size and the work are bounded by the canvas, not by r.
void DrawEmbossedText(TcxCanvas* canvas, bool vertical, const std::string& text, const TRect& r) {
  TRect box;
  canvas->Handle()->GetClipBox(&box);
  if (gui::IsRectEmpty(box)) return;
  const TRect area =
      gui::IntersectRect(r, {Sat(int64_t{box.Left} - 1), Sat(int64_t{box.Top} - 1), box.Right, box.Bottom});
  if (gui::IsRectEmpty(area)) return;
  auto mask = std::make_unique<TcxBitmap32>(area.Width(), area.Height());
  TcxCanvas* m = mask->cxCanvas();
  m->FillRect(mask->ClientRect(), 0xFFFFFF);
  m->Font()->Assign(canvas->Font());
  m->Font()->SetColor(0);
  m->Brush()->SetStyle(gui::TBrushStyle::bsClear);
  m->Canvas()->TextOut(Sat((vertical ? int64_t{r.Right} : r.Left) - area.Left), Sat(int64_t{r.Top} - area.Top), text);
  m->Handle()->Flush();
  const QImage& image = mask->Image();
  for (const auto& [color, shift] : {std::pair<TColor, int>{gui::clBtnHighlight, 1}, {gui::clBtnShadow, 0}}) {
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if ((image.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF) continue;
        canvas->SetPixel(Sat(int64_t{area.Left} + x + shift), Sat(int64_t{area.Top} + y + shift), color);
      }
    }
  }
}

}  // namespace

// ---- side buttons ----

void TcxCustomLookAndFeelPainter::DrawSideButton(TcxCanvas* canvas, const TRect& bounds, const TRect& glyph,
                                                 bool side, TcxPainterButtonState state) const {
  TRect r = bounds;
  canvas->FillRect(r, gui::clBtnFace);
  const TcxBorders sides = SideButtonSides(side);
  canvas->FrameRect3D(r, gui::clBtnShadow, gui::clBtnShadow, sides, 1);
  r = gui::InflateRect(r, 0, -1);
  if (side) {
    r.Left = Sat(int64_t{r.Left} + 1);
  } else {
    r.Right = Sat(int64_t{r.Right} - 1);
  }
  if (state == cxbsPressed) {
    canvas->FrameRect3D(r, gui::clBtnShadow, gui::clBtnHighlight, sides, 1);
  } else {
    canvas->FrameRect3D(r, gui::clBtnHighlight, gui::clBtnFace, sides, 1);
  }
  DrawSideButtonGlyph(canvas, glyph, ButtonSymbolColor(state, gui::clDefault), side);
}

void TcxCustomLookAndFeelPainter::DrawSideButtonGlyph(TcxCanvas* canvas, const TRect& g, TColor color,
                                                      bool side) const {
  canvas->Brush()->SetColor(color);
  const int64_t height = int64_t{g.Bottom} - g.Top;
  const int64_t n = height / 2 + height % 2;
  const int64_t step = side ? 1 : -1;
  const int64_t x0 = side ? g.Left : int64_t{g.Right} - 2;
  // Step i fills the upper strip on row g.Top + i and the lower one on row
  // g.Bottom - 1 - i, both at x0 + i * step. Only the steps whose rows lie
  // in the drawable box can show, so only those are visited: the work is
  // bounded by the canvas, not by the glyph's height.
  TRect box;
  canvas->Handle()->GetClipBox(&box);
  auto strip = [&](int64_t i, int64_t row) {
    const int64_t x = x0 + i * step;
    canvas->FillRect({Sat(x), Sat(row), Sat(x + 2), Sat(row + 1)});
  };
  const int64_t upper_end = std::min<int64_t>(n, int64_t{box.Bottom} - g.Top);
  for (int64_t i = std::max<int64_t>(0, int64_t{box.Top} - g.Top); i < upper_end; ++i) strip(i, int64_t{g.Top} + i);
  const int64_t lower_end = std::min<int64_t>(n, int64_t{g.Bottom} - box.Top);
  for (int64_t i = std::max<int64_t>(0, int64_t{g.Bottom} - box.Bottom); i < lower_end; ++i) {
    strip(i, int64_t{g.Bottom} - 1 - i);
  }
  const int64_t bar = side ? int64_t{g.Right} - 1 : g.Left;
  canvas->FillRect({Sat(bar), g.Top, Sat(bar + 1), g.Bottom});
}

void TcxCustomLookAndFeelPainter::DrawSideButtonWithText(TcxCanvas* canvas, const TRect& r, bool side,
                                                         TcxPainterButtonState state, const std::string& text,
                                                         const TRect& text_bounds, const TRect& glyph) const {
  DrawSideButton(canvas, r, glyph, side, state);
  if (gui::IsRectEmpty(text_bounds) || SideButtonTextColor(side, state, gui::clDefault) == gui::clNone) return;
  cxDrawRotatedText(canvas, text, text_bounds, TcxRotationAngle::raPlus90,
                    SideButtonTextColor(side, state, canvas->Font()->Color()),
                    cxAlignLeft | cxAlignHCenter | cxAlignVCenter);
  canvas->Brush()->SetStyle(gui::TBrushStyle::bsSolid);
}

// ---- progress bar, size grip, tool bar ----

void TcxCustomLookAndFeelPainter::DrawProgressBarBorder(TcxCanvas* canvas, const TRect& r) const {
  DrawBorder(canvas, r);
}

void TcxCustomLookAndFeelPainter::DrawProgressBar(TcxCanvas* canvas, const TRect& bounds, const TRect& bar,
                                                  const TcxPainterViewInfo& view, bool transparent) const {
  if (transparent) {
    canvas->FrameRect(bounds, 0x808080, 1, cxBordersAll);
  } else {
    canvas->FillRectWithFrame(bounds, TcxViewParams{view.Bitmap, view.Color}, cxBordersAll, 0x808080, 1);
  }
  canvas->FillRect(bar, 0x800000);
}

void TcxCustomLookAndFeelPainter::DrawSizeGrip(TcxCanvas* canvas, const TRect& r, TColor color) const {
  canvas->FillRect(r, color);
  gui::DrawFrameControl(canvas->Handle(), r, gui::DFC_SCROLL, gui::DFCS_SCROLLSIZEGRIP);
}

void TcxCustomLookAndFeelPainter::DrawToolBarButton(TcxCanvas* canvas, const TRect& r,
                                                    TcxPainterButtonState state) const {
  DrawButton(canvas, r, "", state, true, gui::clDefault, gui::clDefault, false, false);
}

// ---- glyph layout ----

void TcxCustomLookAndFeelPainter::GlyphLayoutInfo(int kind, TRect& margins, TSize& glyph_size,
                                                  bool& centered) const {
  margins = kind == 1 ? TRect{2, 6, 0, 6} : TRect{0, 6, 2, 6};
  glyph_size = {7, 7};
  centered = true;
}

void TcxCustomLookAndFeelPainter::CalculateGlyphLayout(int kind, bool flag, const TSize& size_a,
                                                       const TSize& size_b, TRect& area, TRect& content,
                                                       TRect& glyph) const {
  TRect m;
  TSize size;
  bool centered = true;
  GlyphLayoutInfo(kind, m, size, centered);
  const int64_t w = size.cx, h = size.cy;
  if (flag || !centered) {
    const int64_t top = (int64_t{area.Top} + area.Bottom - m.Top - m.Bottom - 3 * h) / 2;
    area.Top = Sat(top);
    area.Bottom = Sat(top + 3 * h + m.Top + m.Bottom);
    content = {0, 0, 0, 0};
    glyph = CenterRect(area, Sat(w), Sat(h));
    return;
  }
  const TRect inner{Sat(int64_t{area.Left} + m.Left), Sat(int64_t{area.Top} + m.Top),
                    Sat(int64_t{area.Right} - m.Right), Sat(int64_t{area.Bottom} - m.Bottom)};
  glyph = CenterRect({inner.Left, inner.Top, inner.Right, Sat(int64_t{inner.Top} + 3 * h)}, Sat(w), Sat(h));
  content = inner;
  content.Top = Sat(int64_t{content.Top} + 3 * h + 5);
  content.Bottom = Sat(int64_t{content.Bottom} - 2 * h);
  const int64_t longest = std::max(size_a.cx, size_b.cx);
  const int64_t d = longest - (int64_t{content.Bottom} - content.Top);
  if (d > 0) {
    glyph = gui::OffsetRect(glyph, 0, Sat(-d));
    content = gui::InflateRect(content, 0, Sat(d));
    area = gui::InflateRect(area, 0, Sat(d));
  }
}

// ---- backgrounds, glyphs and text ----

void TcxCustomLookAndFeelPainter::DrawRaisedBackground(TcxCanvas* canvas, TRect& r) const {
  canvas->FillRect(r, DefaultColor37());
  canvas->DrawEdge(r, false, false, cxBordersAll);
  r = Shrink(r, 1);
}

void TcxCustomLookAndFeelPainter::DrawGlyph(TcxCanvas* canvas, TcxImageList* images, int index, int /*further1*/,
                                            const TPoint& position, bool enabled, int /*further2*/) const {
  if (images == nullptr) return;
  images->Draw(canvas->Canvas(), position.X, position.Y, index, enabled);
}

void TcxCustomLookAndFeelPainter::DrawVerticalText(TcxCanvas* canvas, bool vertical, bool enabled,
                                                   const std::string& text, const TRect& text_bounds,
                                                   int /*further*/, const TRect& clip, TColor color) const {
  canvas->SaveState();
  try {
    if (vertical) canvas->SetFontAngle(270);
    canvas->Font()->SetColor(color == gui::clDefault || !enabled ? DefaultColor81() : color);
    canvas->Brush()->SetStyle(gui::TBrushStyle::bsClear);
    const int32_t x = vertical ? text_bounds.Right : text_bounds.Left;
    const int32_t y = text_bounds.Top;
    if (enabled) {
      canvas->Canvas()->TextOut(x, y, text);
    } else if (VerticalTextColor(true) == gui::clDefault) {
      DrawEmbossedText(canvas, vertical, text, text_bounds);
    } else {
      const TRect part = gui::IntersectRect(text_bounds, clip);
      if (gui::IsRectEmpty(part)) {
        canvas->Canvas()->TextOut(x, y, text);
      } else {
        // The first pass in the plain colour is drawn and taken back: it
        // leaves only what the clipped second pass cannot reach.
        auto saved = CopyBitmapFromDC(canvas->Handle(), part);
        canvas->Font()->SetColor(VerticalTextColor(false));
        canvas->Canvas()->TextOut(x, y, text);
        cxBitBlt(canvas->Handle(), saved->Canvas()->Handle(), part, {0, 0}, gui::SRCCOPY);
        canvas->IntersectClipRect(part);
        canvas->Font()->SetColor(VerticalTextColor(true));
        canvas->Canvas()->TextOut(x, y, text);
      }
    }
  } catch (...) {
    canvas->RestoreState();
    throw;
  }
  canvas->RestoreState();
}

// ---- group box ----

void TcxCustomLookAndFeelPainter::DrawGroupBoxBackground(TcxCanvas* canvas, const TRect& r, int /*further*/) const {
  canvas->FillRect(r, gui::clBtnFace);
}

void TcxCustomLookAndFeelPainter::DrawShadedBackground(TcxCanvas* canvas, gui::TWinControl* control, const TRect& r,
                                                       TColor /*color_a*/, TColor /*color_b*/) const {
  DrawBackgroundPart(canvas, control, r);
}

// ---- splitter ----

void TcxCustomLookAndFeelPainter::DrawSplitter(TcxCanvas* canvas, const TRect& r, uint8_t state, int /*further*/,
                                               bool horizontal) const {
  const TSize grip = SplitterGripSize(horizontal);
  const bool two_tone = (horizontal ? grip.cy : grip.cx) > 1;
  TRect l = horizontal ? CenterRect(r, r.Width(), 1) : CenterRect(r, 1, r.Height());
  if (horizontal && !two_tone) {
    l.Right = Sat(int64_t{l.Right} - 1);
  } else {
    l.Bottom = Sat(int64_t{l.Bottom} - 1);
  }
  DrawSplitterMark(canvas, l, horizontal, SplitterGripDarkColor(state));
  if (two_tone) DrawSplitterMark(canvas, gui::OffsetRect(l, 1, 1), horizontal, SplitterGripLightColor(state));
}

// ---- numbered hooks ----

void TcxCustomLookAndFeelPainter::DrawElement9(TcxCanvas* canvas, const TRect& r) const {
  canvas->FillRect(r, DefaultColor84());
}

void TcxCustomLookAndFeelPainter::DrawElement10(TcxCanvas* canvas, const TRect& r) const {
  canvas->FillRect(r, gui::clBtnShadow);
}

void TcxCustomLookAndFeelPainter::DrawElement11(TcxCanvas* canvas, const TRect& r, const TRect& area, int kind,
                                                bool fill) const {
  canvas->SaveClipRegion();
  try {
    TRect b{r.Left, r.Top, Sat(int64_t{r.Right} - 2), Sat(int64_t{r.Bottom} - 2)};
    if (fill) canvas->FillRect(area, gui::clWindow);
    if (kind == 0) b = Shrink(b, 1);
    canvas->ExcludeClipRect(area);
    canvas->FillRect(b, kind == 0 ? gui::clWindowText : gui::clHighlight);
    canvas->ExcludeClipRect(b);
    canvas->FillRect(gui::OffsetRect(b, 2, 2), gui::clWindowText);
  } catch (...) {
    canvas->RestoreClipRegion();
    throw;
  }
  canvas->RestoreClipRegion();
}

// ---- clock ----

void TcxCustomLookAndFeelPainter::DrawClock(TcxCanvas* canvas, const TRect& r, double time, TColor color) const {
  constexpr double kPi = 3.14159265358979323846;
  // The hour marks are kept out of the face's fill by clip exclusions;
  // the caller's clip region comes back at the end.
  canvas->SaveClipRegion();
  try {
    const double cx = static_cast<double>((int64_t{r.Left} + r.Right) / 2);
    const double cy = static_cast<double>((int64_t{r.Top} + r.Bottom) / 2);
    const double rx = static_cast<double>(int64_t{r.Right} - r.Left) / 2 - 2;
    const double ry = static_cast<double>(int64_t{r.Bottom} - r.Top) / 2 - 2;
    for (int i = 0; i < 60; i += 5) {
      const double a = i * 2 * kPi / 60;
      const int64_t x = RoundToInt(cx + std::cos(a) * rx), y = RoundToInt(cy + std::sin(a) * ry);
      canvas->SetPixel(Sat(x), Sat(y), 0x808000);
      canvas->Pen()->SetColor(0xFFFF00);
      canvas->MoveTo(Sat(x - 1), Sat(y + 1));
      canvas->LineTo(Sat(x - 1), Sat(y - 1));
      canvas->LineTo(Sat(x), Sat(y - 1));
      canvas->Pen()->SetColor(gui::clBtnText);
      canvas->MoveTo(Sat(x), Sat(y + 1));
      canvas->LineTo(Sat(x + 1), Sat(y + 1));
      canvas->LineTo(Sat(x + 1), Sat(y - 1));
      canvas->ExcludeClipRect({Sat(x - 1), Sat(y - 1), Sat(x + 2), Sat(y + 2)});
    }
    canvas->FillRect(r, color);
    // The time of day in whole seconds, as a date-time splits it: the
    // fraction's magnitude (a day before 1899-12-30 keeps its time of day
    // as a positive fraction), rounded to milliseconds, then cut to
    // seconds.
    const double day = std::isfinite(time) ? std::fabs(time - std::trunc(time)) : 0;
    const int64_t ms_of_day = std::min<int64_t>(std::llround(day * 86400000.0), 86399999);
    const int64_t seconds_of_day = ms_of_day / 1000;
    const int64_t hours = seconds_of_day / 3600, minutes = seconds_of_day / 60 % 60, seconds = seconds_of_day % 60;
    const double hour_angle = static_cast<double>((hours % 12) * 3600 + minutes * 60 + seconds - 10800) * 2 * kPi / 43200;
    const double minute_angle = static_cast<double>(minutes * 60 + seconds - 900) * 2 * kPi / 3600;
    const double second_angle = static_cast<double>(seconds - 15) * 2 * kPi / 60;
    DrawClockHand(canvas, cx, cy, rx, ry, hour_angle, 0.75, 0.15, 9);
    DrawClockHand(canvas, cx, cy, rx, ry, minute_angle, 0.85, 0.2, 7);
    canvas->Pen()->SetColor(0x0000FF);
    canvas->MoveTo(RoundToInt(cx), RoundToInt(cy));
    canvas->LineTo(RoundToInt(cx + std::cos(second_angle) * 0.9 * rx),
                   RoundToInt(cy + std::sin(second_angle) * 0.9 * ry));
  } catch (...) {
    canvas->RestoreClipRegion();
    throw;
  }
  canvas->RestoreClipRegion();
}

}  // namespace ui::core
