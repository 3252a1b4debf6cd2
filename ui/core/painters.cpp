/*
 * Paints borders, buttons and scroll-bar parts in five looks and supplies the geometry and brushes
 * they share. The base painter's DrawButton and DrawButtonArrow are skeletons that call virtual
 * sizes, colours and frames, so a look mostly changes those answers; each look is a const object
 * made on the first Instance call. Scroll-bar drawing drops invisible parts, then tells arrows,
 * thumb and page areas apart, using theme parts where the Windows XP painter finds a theme. The
 * page patterns are file-wide state: StartPaintersUnit builds them, a palette notifier refreshes
 * them and StopPaintersUnit frees them; plain fills stand in while they are absent.
 */
#include "ui/core/painters.h"

#include <memory>

#include "platform/gui/frame_control.h"
#include "platform/unit_counter.h"
#include "ui/core/button_images.h"
#include "ui/core/graphics.h"
#include "ui/core/look_and_feel.h"
#include "ui/core/office11.h"
#include "ui/core/painter_support.h"
#include "ui/core/theme.h"

namespace ui::core {

namespace gui = platform::gui;

namespace {

// Theme property ids and the text-colour property.
constexpr int kThemePropFillColor = 204;
constexpr int kThemePropTextColor = 3803;

bool IsArrowPart(TcxPainterScrollBarPart part) { return part == sbpLineUp || part == sbpLineDown; }

// Whatever is not sbpLineUp maps to right or down, so callers test IsArrowPart first; a thumb or
// page part would get a direction too.
TcxPainterArrowDirection ScrollArrowDirection(bool horizontal, TcxPainterScrollBarPart part) {
  if (part == sbpLineUp) return horizontal ? adLeft : adUp;
  return horizontal ? adRight : adDown;
}

// ---- page patterns ----

struct PatternState {
  std::unique_ptr<TBitmap> normal;
  std::unique_ptr<TBitmap> pressed;
  // Declared last so that it is destroyed first: members go in reverse order, and the callback is
  // gone before the bitmaps it repaints.
  std::unique_ptr<TcxSystemPaletteChangedNotifier> notifier;
};
platform::UnitCounter painters_unit_counter;
// Null means the unit is not running. StartPaintersUnit allocates it and StopPaintersUnit deletes
// it; the readers test for null.
PatternState* patterns = nullptr;

// Pixel (0,0) gets `even`, (1,0) and (0,1) get `odd`. The colours are resolved to pixel values
// here, so a later system colour change shows only after another fill.
void FillPattern(TBitmap* bitmap, TColor even, TColor odd) {
  const uint32_t a = gui::ColorToPixel(gui::ColorToRGB(even));
  const uint32_t b = gui::ColorToPixel(gui::ColorToRGB(odd));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) bitmap->Image().setPixel(x, y, (x % 2) == (y % 2) ? a : b);
  }
  bitmap->Changed(bitmap);
}

void FillPage(TcxCanvas* canvas, const TRect& r, bool pressed) {
  TBitmap* pattern = ScrollBarPagePattern(pressed);
  if (pattern == nullptr) {
    canvas->FillRect(r, pressed ? gui::clBlack : gui::clBtnFace);
    return;
  }
  canvas->Brush()->SetBitmap(pattern);
  canvas->Canvas()->FillRect(r);
  // Detaches the shared bitmap, which the canvas's brush would otherwise still refer to after this
  // call, and then restores a solid style for later fills.
  canvas->Brush()->SetBitmap(nullptr);
  canvas->Brush()->SetStyle(gui::TBrushStyle::bsSolid);
}

// The standard scroll-bar button frame.
void DrawScrollButtonFrame(TcxCanvas* canvas, TRect r, bool pressed_arrow) {
  // Two nested rings are drawn in either case, so the frame is two pixels wide; the pressed one is
  // flat, with the same colour on both sides of each ring.
  if (pressed_arrow) {
    canvas->FrameRect3D(r, gui::clBtnShadow, gui::clBtnShadow);
    r = Shrink(r, 1);
    canvas->FrameRect3D(r, gui::clBtnFace, gui::clBtnFace);
  } else {
    canvas->FrameRect3D(r, gui::clBtnFace, gui::cl3DDkShadow);
    r = Shrink(r, 1);
    canvas->FrameRect3D(r, gui::clBtnHighlight, gui::clBtnShadow);
  }
}

void DrawStandardScrollBarPart(const TcxCustomLookAndFeelPainter* painter, TcxCanvas* canvas, bool horizontal,
                               TRect r, TcxPainterScrollBarPart part, TcxPainterButtonState state) {
  // This drawing has no hot appearance, so hot is folded into normal before any test on the state.
  if (state == cxbsHot) state = cxbsNormal;
  if (IsArrowPart(part)) {
    const bool pressed = state == cxbsPressed;
    static constexpr uint32_t kDirectionFlag[] = {gui::DFCS_SCROLLUP, gui::DFCS_SCROLLDOWN, gui::DFCS_SCROLLLEFT,
                                                  gui::DFCS_SCROLLRIGHT};
    // The table is indexed by the direction's numeric value and must stay in the order up, down,
    // left, right.
    uint32_t flags = kDirectionFlag[ScrollArrowDirection(horizontal, part)];
    if (state == cxbsDisabled) flags |= gui::DFCS_INACTIVE;
    if (pressed) flags |= gui::DFCS_FLAT;
    // Only the control is shifted by one pixel when pressed. The frame below is drawn afterwards
    // on the unshifted r, so it covers the control's edges and the button's outline stays in
    // place.
    const TRect button = pressed ? gui::OffsetRect(r, 1, 1) : r;
    gui::DrawFrameControl(canvas->Handle(), button, gui::DFC_SCROLL, flags);
    DrawScrollButtonFrame(canvas, r, pressed);
  } else if (part == sbpThumbnail) {
    DrawScrollButtonFrame(canvas, r, false);
    // The inset comes from the calling painter's virtual ButtonBorderSize and has to equal the two
    // rings just drawn, or the fill would cover a ring or leave a gap.
    canvas->FillRect(Shrink(r, painter->ButtonBorderSize(cxbsNormal)), gui::clBtnFace);
  } else {
    FillPage(canvas, r, state == cxbsPressed);
  }
}

// Theme states of the Windows XP scroll bar.
int ThemeState(TcxPainterButtonState state) {
  switch (state) {
    case cxbsHot:
      return 2;
    case cxbsPressed:
      return 3;
    case cxbsDisabled:
      return 4;
    default:
      return 1;
  }
}

void DrawPolygon(TcxCanvas* canvas, const std::array<TPoint, 3>& points, TColor color) {
  canvas->Brush()->SetStyle(gui::TBrushStyle::bsSolid);
  canvas->Brush()->SetColor(color);
  // The pen takes the fill colour because Polygon also strokes the outline; another pen colour
  // would leave a visible edge on these small arrows.
  canvas->Pen()->SetColor(color);
  canvas->Polygon(points);
}

std::array<TPoint, 3> Moved(std::array<TPoint, 3> points, int by) {
  // Added in 64 bits and then saturated, so points near the 32-bit limits stick there instead of
  // overflowing.
  for (TPoint& p : points) p = {gui::SaturateToInt32(int64_t{p.X} + by), gui::SaturateToInt32(int64_t{p.Y} + by)};
  return points;
}

}  // namespace

// ---- the interface's defaults ----

TcxPainterButtonState PainterButtonStateOfEditButton(int edit_button_state) {
  // Values without a case, 1 and negative ones included, count as normal.
  switch (edit_button_state) {
    case 0:
      return cxbsDisabled;
    case 2:
      return cxbsPressed;
    case 3:
      return cxbsHot;
    default:
      return cxbsNormal;
  }
}

// Returns a triangle centred in r, s pixels from tip to base and 2s - 1 along the base. For r =
// (0,0,17,17), adDown and size 0: s = 16 / 4 + 1 = 5, w = 9, h = 5, t = (12 + 1) / 2 = 6, l = 4,
// giving (4,6), (12,6) and the tip (8,10).
std::array<TPoint, 3> GetArrowPoints(TRect r, TcxPainterArrowDirection direction, int size, bool proportional) {
  // In 64 bits: sums of two coordinates may pass the 32-bit range; the
  // points are saturated back.
  int64_t left = r.Left, top = r.Top, right = r.Right, bottom = r.Bottom;
  // Trims the longer side evenly to make r nearly square. An odd difference leaves one extra
  // pixel: 10 by 21 gives d = 5 and a height of 11.
  if (proportional) {
    const int64_t width = right - left;
    const int64_t height = bottom - top;
    if (height >= width) {
      const int64_t d = (height - width) / 2;
      top += d;
      bottom -= d;
    } else {
      const int64_t d = (width - height) / 2;
      left += d;
      right -= d;
    }
  }
  const bool vertical = direction == adUp || direction == adDown;
  int64_t s = size;
  // Size 0 means derive it from the side parallel to the base. An empty side still gives 1, since
  // -1 / 4 truncates to 0, so the result shrinks to a single point.
  if (s == 0) s = (vertical ? right - left - 1 : bottom - top - 1) / 4 + 1;
  const int64_t w = vertical ? 2 * s - 1 : s;
  const int64_t h = vertical ? s : 2 * s - 1;
  // MulDiv(top + bottom - h, 1, 2): halves rounded away from zero.
  const int64_t sum = top + bottom - h;
  const int64_t t = sum >= 0 ? (sum + 1) / 2 : -((-sum + 1) / 2);
  // Truncated, unlike t: a sum of 7 gives 3 here but 4 for t.
  const int64_t l = (left + right - w) / 2;
  auto p = [](int64_t x, int64_t y) { return TPoint{gui::SaturateToInt32(x), gui::SaturateToInt32(y)}; };
  switch (direction) {
    case adUp:
      return {p((left + right - 1) / 2, t), p(l, t + h - 1), p(l + w - 1, t + h - 1)};
    case adDown:
      return {p(l, t), p(l + w - 1, t), p((left + right - 1) / 2, t + h - 1)};
    case adLeft:
      return {p(l, (top + bottom) / 2), p(l + w - 1, t), p(l + w - 1, t + h - 1)};
    default:
      return {p(l, t), p(l, t + h - 1), p(l + w - 1, (top + bottom) / 2)};
  }
}

const TcxCustomLookAndFeelPainter* TcxCustomLookAndFeelPainter::Instance() {
  // Built on the first call, with thread-safe initialisation by the language, and shared
  // afterwards; callers get a pointer they do not own.
  static const TcxCustomLookAndFeelPainter instance;
  return &instance;
}

bool TcxCustomLookAndFeelPainter::ScrollBarPartVisible(const TRect& r, TcxPainterScrollBarPart part,
                                                       TcxPainterButtonState state) {
  // A disabled bar shows its arrows and page areas but no thumb.
  return !gui::IsRectEmpty(r) && !(part == sbpThumbnail && state == cxbsDisabled);
}

void TcxCustomLookAndFeelPainter::DrawArrow(TcxCanvas* canvas, const TRect& r, TcxPainterArrowDirection direction,
                                            TColor color) const {
  DrawPolygon(canvas, GetArrowPoints(r, direction, 0, true), color);
}

TColor TcxCustomLookAndFeelPainter::ButtonSymbolColor(TcxPainterButtonState state, TColor default_color) const {
  // Disabled wins even over an explicit default_color.
  if (state == cxbsDisabled) return gui::clBtnShadow;
  return default_color == gui::clDefault ? gui::clBtnText : default_color;
}

// Draws frame, face and caption in that order, asking the actual look for sizes and colours
// through virtual calls. The scroll-bar code passes an empty caption to get just the frame and
// face.
void TcxCustomLookAndFeelPainter::DrawButton(TcxCanvas* canvas, const TRect& bounds, const std::string& caption,
                                             TcxPainterButtonState state, bool draw_border, TColor color,
                                             TColor text_color, bool word_wrap, bool /*further*/) const {
  TRect r = bounds;
  if (draw_border) {
    DrawButtonBorder(canvas, r, state);
    // The inset must match what DrawButtonBorder painted for the same state, since the fill below
    // covers everything inside it.
    r = Shrink(r, ButtonBorderSize(state));
  }
  canvas->FillRect(r, color == gui::clDefault ? ButtonColor(state) : color);
  canvas->Font()->SetColor(text_color == gui::clDefault ? ButtonSymbolColor(state) : text_color);
  canvas->Brush()->SetStyle(gui::TBrushStyle::bsClear);
  // The face is already filled, so these steps move only the caption. A height of 17 loses its
  // bottom row and then, being under 18, gains one at the top, lifting the text by a pixel; 19
  // becomes 18 and stays.
  if (r.Height() % 2 != 0) --r.Bottom;
  if (r.Height() < 18) --r.Top;
  if (state == cxbsPressed) r = gui::OffsetRect(r, ButtonTextShift(), ButtonTextShift());
  if (!caption.empty()) {
    const int flags = cxShowPrefix | cxAlignHCenter | cxAlignVCenter | (word_wrap ? cxWordBreak : cxSingleLine);
    canvas->DrawText(caption, r, flags, state != cxbsDisabled);
  }
  // Undoes the clear style set for the text, so the canvas is handed back with a solid brush.
  canvas->Brush()->SetStyle(gui::TBrushStyle::bsSolid);
}

void TcxCustomLookAndFeelPainter::DrawButtonArrow(TcxCanvas* canvas, const TRect& bounds,
                                                  TcxPainterArrowDirection direction,
                                                  TcxPainterButtonState state) const {
  TRect r = bounds;
  if (state == cxbsPressed) r = gui::OffsetRect(r, ButtonTextShift(), ButtonTextShift());
  const auto points = GetArrowPoints(r, direction, 0, true);
  if (state != cxbsDisabled) {
    DrawPolygon(canvas, points, ButtonSymbolColor(state));
  } else {
    // The highlight copy, one pixel right and down, goes first so that the shadow arrow covers it
    // and only an embossed edge remains.
    DrawPolygon(canvas, Moved(points, 1), gui::clBtnHighlight);
    DrawPolygon(canvas, points, gui::clBtnShadow);
  }
}

void TcxCustomLookAndFeelPainter::DrawScrollBarBackground(TcxCanvas* canvas, const TRect& r, bool horizontal) const {
  // Borrows the look's own page area through the virtual call, so a look that restyles its page
  // parts changes the background too.
  DrawScrollBarPart(canvas, horizontal, r, sbpPageUp, cxbsNormal);
}

// ---- standard ----

const TcxStandardLookAndFeelPainter* TcxStandardLookAndFeelPainter::Instance() {
  static const TcxStandardLookAndFeelPainter instance;
  return &instance;
}

void TcxStandardLookAndFeelPainter::DrawBorder(TcxCanvas* canvas, const TRect& r) const {
  // The two rings make up the 2 that BorderSize reports.
  canvas->FrameRect3D(r, gui::clBtnShadow, gui::clBtnHighlight);
  canvas->FrameRect3D(Shrink(r, 1), gui::cl3DDkShadow, gui::cl3DLight);
}

void TcxStandardLookAndFeelPainter::DrawButtonBorder(TcxCanvas* canvas, const TRect& bounds,
                                                     TcxPainterButtonState state) const {
  TRect r = bounds;
  if (state == cxbsPressed) {
    // Black ring plus shadow ring: two pixels, as ButtonBorderSize says for the pressed state. The
    // default state below adds a black ring to the usual two, making three.
    canvas->FrameRect(r, gui::clBlack);
    canvas->FrameRect3D(Shrink(r, 1), gui::clBtnShadow, gui::clBtnShadow);
    return;
  }
  if (state == cxbsDefault) {
    canvas->FrameRect(r, gui::clBlack);
    r = Shrink(r, 1);
  }
  canvas->FrameRect3D(r, gui::clBtnHighlight, gui::cl3DDkShadow);
  canvas->FrameRect3D(Shrink(r, 1), gui::cl3DLight, gui::clBtnShadow);
}

void TcxStandardLookAndFeelPainter::DrawScrollBarPart(TcxCanvas* canvas, bool horizontal, const TRect& r,
                                                      TcxPainterScrollBarPart part,
                                                      TcxPainterButtonState state) const {
  if (!ScrollBarPartVisible(r, part, state)) return;
  DrawStandardScrollBarPart(this, canvas, horizontal, r, part, state);
}

// ---- flat ----

const TcxFlatLookAndFeelPainter* TcxFlatLookAndFeelPainter::Instance() {
  static const TcxFlatLookAndFeelPainter instance;
  return &instance;
}

void TcxFlatLookAndFeelPainter::DrawBorder(TcxCanvas* canvas, const TRect& r) const {
  canvas->DrawEdge(r, true, true);
}

void TcxFlatLookAndFeelPainter::DrawButtonBorder(TcxCanvas* canvas, const TRect& bounds,
                                                 TcxPainterButtonState state) const {
  TRect r = bounds;
  if (state == cxbsPressed) {
    // Pressed swaps the two colours of the raised frame, so the button looks sunken at the same
    // width of one pixel.
    canvas->FrameRect3D(r, gui::clBtnShadow, gui::clBtnHighlight);
    return;
  }
  if (state == cxbsDefault) {
    canvas->FrameRect(r, gui::clBlack);
    r = Shrink(r, 1);
  }
  canvas->FrameRect3D(r, gui::clBtnHighlight, gui::clBtnShadow);
}

void TcxFlatLookAndFeelPainter::DrawScrollBarPart(TcxCanvas* canvas, bool horizontal, const TRect& r,
                                                  TcxPainterScrollBarPart part, TcxPainterButtonState state) const {
  if (!ScrollBarPartVisible(r, part, state)) return;
  if (state == cxbsHot) state = cxbsNormal;
  if (IsArrowPart(part) || part == sbpThumbnail) {
    DrawButton(canvas, r, "", state, true, gui::clDefault, gui::clDefault, false);
    if (IsArrowPart(part)) {
      // The arrow is sized from the area inside the frame: a 17-pixel button leaves 15, so s = 14
      // / 4 + 1 = 4.
      DrawButtonArrow(canvas, Shrink(r, ButtonBorderSize(cxbsNormal)), ScrollArrowDirection(horizontal, part), state);
    }
  } else {
    FillPage(canvas, r, state == cxbsPressed);
  }
}

// ---- ultra-flat ----

const TcxUltraFlatLookAndFeelPainter* TcxUltraFlatLookAndFeelPainter::Instance() {
  static const TcxUltraFlatLookAndFeelPainter instance;
  return &instance;
}

void TcxUltraFlatLookAndFeelPainter::DrawBorder(TcxCanvas* canvas, const TRect& r) const {
  canvas->FrameRect(r, gui::clBtnShadow);
}

TColor TcxUltraFlatLookAndFeelPainter::ButtonColor(TcxPainterButtonState state) const {
  if (state == cxbsHot) return GetLightDownedSelColor();
  if (state == cxbsPressed) return GetLightSelColor();
  return gui::clBtnFace;
}

TColor TcxUltraFlatLookAndFeelPainter::ButtonSymbolColor(TcxPainterButtonState state, TColor default_color) const {
  // Checked before the base rule, so pressed overrides an explicit default_color as well.
  if (state == cxbsPressed) return gui::clHighlightText;
  return TcxCustomLookAndFeelPainter::ButtonSymbolColor(state, default_color);
}

void TcxUltraFlatLookAndFeelPainter::DrawButtonBorder(TcxCanvas* canvas, const TRect& r,
                                                      TcxPainterButtonState state) const {
  if (state == cxbsDefault) {
    canvas->FrameRect(r, gui::clWindowFrame);
    // The second ring accounts for the 2 that ButtonBorderSize gives for the default state; other
    // states draw one ring.
    canvas->FrameRect(Shrink(r, 1), gui::clWindowFrame);
    return;
  }
  const TColor color = state == cxbsNormal ? gui::clBtnText : state == cxbsDisabled ? gui::clBtnShadow : gui::clHighlight;
  canvas->FrameRect(r, color);
}

void TcxUltraFlatLookAndFeelPainter::DrawScrollBarPart(TcxCanvas* canvas, bool horizontal, const TRect& r,
                                                       TcxPainterScrollBarPart part,
                                                       TcxPainterButtonState state) const {
  if (!ScrollBarPartVisible(r, part, state)) return;
  if (IsArrowPart(part) || part == sbpThumbnail) {
    DrawButton(canvas, r, "", state, true, gui::clDefault, gui::clDefault, false);
    // The arrow gets the whole of r, not the inside of the frame, so a 17-pixel button has s = 5
    // where the flat look has 4.
    if (IsArrowPart(part)) DrawButtonArrow(canvas, r, ScrollArrowDirection(horizontal, part), state);
  } else {
    FillPage(canvas, r, state == cxbsPressed);
  }
}

// ---- Office 11 ----

const TcxOffice11LookAndFeelPainter* TcxOffice11LookAndFeelPainter::Instance() {
  static const TcxOffice11LookAndFeelPainter instance;
  return &instance;
}

void TcxOffice11LookAndFeelPainter::DrawBorder(TcxCanvas* canvas, const TRect& r) const {
  canvas->FrameRect(r, Office11BorderColor());
}

TColor TcxOffice11LookAndFeelPainter::ButtonColor(TcxPainterButtonState state) const {
  switch (state) {
    case cxbsHot:
      return Office11EntryColor(22);
    case cxbsPressed:
      return Office11EntryColor(24);
    case cxbsDisabled:
      return gui::clBtnFace;
    default:
      return Office11EntryColor(2);
  }
}

TColor TcxOffice11LookAndFeelPainter::ButtonSymbolColor(TcxPainterButtonState state, TColor) const {
  // With the scheme colours active, pressed falls through to entry 30 like normal and hot. The
  // caller's default colour is not used in any state.
  if (state == cxbsPressed && !IsOffice11SchemeActive()) return gui::clHighlightText;
  if (state == cxbsDisabled) return Office11EntryColor(31);
  return Office11EntryColor(30);
}

void TcxOffice11LookAndFeelPainter::DrawButtonBorder(TcxCanvas* canvas, const TRect& r,
                                                     TcxPainterButtonState state) const {
  if (state == cxbsDefault) {
    TcxUltraFlatLookAndFeelPainter::DrawButtonBorder(canvas, r, state);
    return;
  }
  const TColor color = state == cxbsNormal     ? gui::clBtnText
                       : state == cxbsDisabled ? Office11EntryColor(31)
                                               : Office11EntryColor(21);
  canvas->FrameRect(r, color);
}

void TcxOffice11LookAndFeelPainter::DrawScrollBarPart(TcxCanvas* canvas, bool horizontal, const TRect& r,
                                                      TcxPainterScrollBarPart part,
                                                      TcxPainterButtonState state) const {
  // No visibility test is needed here, because both painters it forwards to make it themselves.
  if (VisualStylesAvailable(ThemedTypes(totScrollBar))) {
    TcxWinXPLookAndFeelPainter::Instance()->DrawScrollBarPart(canvas, horizontal, r, part, state);
  } else {
    TcxStandardLookAndFeelPainter::Instance()->DrawScrollBarPart(canvas, horizontal, r, part, state);
  }
}

// ---- Windows XP ----

const TcxWinXPLookAndFeelPainter* TcxWinXPLookAndFeelPainter::Instance() {
  static const TcxWinXPLookAndFeelPainter instance;
  return &instance;
}

int TcxWinXPLookAndFeelPainter::BorderSize() const { return OpenThemeForType(totListView) != 0 ? 1 : 2; }

void TcxWinXPLookAndFeelPainter::DrawBorder(TcxCanvas* canvas, const TRect& r) const {
  const HTHEME theme = OpenThemeForType(totListView);
  if (theme == 0) {
    TcxStandardLookAndFeelPainter::DrawBorder(canvas, r);
    return;
  }
  DeviceContext* dc = canvas->Handle();
  const int saved = dc->SaveDC();
  const TRect inner = Shrink(r, 1);
  // Cutting out the inside leaves only a one-pixel ring for the theme to paint, which keeps the
  // content intact and agrees with BorderSize. SaveDC and RestoreDC keep the clipping from leaking
  // to later drawing.
  dc->ExcludeClipRect(inner.Left, inner.Top, inner.Right, inner.Bottom);
  ui::core::DrawThemeBackground(theme, dc, 5, 0, r);
  dc->RestoreDC(saved);
}

TColor TcxWinXPLookAndFeelPainter::ButtonColor(TcxPainterButtonState state) const {
  const HTHEME theme = OpenThemeForType(totButton);
  if (theme == 0) return gui::clBtnFace;
  // Indexed by the state's numeric value, so the order must follow the enum and a new state needs
  // an entry.
  static constexpr int kStates[] = {5, 1, 2, 3, 4};
  COLORREF color = 0;
  if (ui::core::GetThemeColor(theme, 1, kStates[state], kThemePropFillColor, color) != 0) return gui::clBtnFace;
  return static_cast<TColor>(color);
}

TColor TcxWinXPLookAndFeelPainter::ButtonSymbolColor(TcxPainterButtonState state, TColor default_color) const {
  const HTHEME theme = OpenThemeForType(totButton);
  static constexpr int kStates[] = {5, 1, 2, 3, 4};
  COLORREF color = 0;
  // Zero is the success code. A missing theme or a failed query ends in the standard rule, the one
  // path that uses default_color.
  if (theme != 0 && ui::core::GetThemeColor(theme, 1, kStates[state], kThemePropTextColor, color) == 0) {
    return static_cast<TColor>(color);
  }
  return TcxStandardLookAndFeelPainter::ButtonSymbolColor(state, default_color);
}

int TcxWinXPLookAndFeelPainter::ScrollBarMinimalThumbSize(bool vertical) const {
  const HTHEME theme = OpenThemeForType(totScrollBar);
  if (theme == 0) return 8;
  const int part = vertical ? 9 : 8;
  TSize min_size, true_size;
  DeviceContext* dc = gui::ScreenDC();
  if (ui::core::GetThemePartSize(theme, dc, part, 1, 0, min_size) != 0) return 8;
  const int32_t min_length = vertical ? min_size.cy : min_size.cx;
  int32_t result;
  if (ui::core::GetThemePartSize(theme, dc, part, 1, 1, true_size) != 0) {
    result = min_length;
  } else {
    // Leaves four pixels beyond the true size of the part drawn on top of the thumb: minimum 6 and
    // true size 7 give 11, while 3 and 2 give 6, which the final line raises to 8.
    result = std::max(min_length, (vertical ? true_size.cy : true_size.cx) + 4);
  }
  return std::max(result, 8);
}

void TcxWinXPLookAndFeelPainter::DrawScrollBarPart(TcxCanvas* canvas, bool horizontal, const TRect& r,
                                                   TcxPainterScrollBarPart part, TcxPainterButtonState state) const {
  if (!ScrollBarPartVisible(r, part, state)) return;
  const HTHEME theme = OpenThemeForType(totScrollBar);
  if (theme == 0) {
    DrawStandardScrollBarPart(this, canvas, horizontal, r, part, state);
    return;
  }
  DeviceContext* dc = canvas->Handle();
  if (IsArrowPart(part)) {
    // Arrow-button states: four per direction (normal, hot, pressed,
    // disabled) in the order up, down, left, right.
    const int state_index = ThemeState(state) - 1;
    // Four states per direction, counted from 1: hot on the right arrow is 3 * 4 + 1 + 1 = 14.
    const int theme_state = ScrollArrowDirection(horizontal, part) * 4 + state_index + 1;
    ui::core::DrawThemeBackground(theme, dc, 1, theme_state, r);
  } else if (part == sbpThumbnail) {
    ui::core::DrawThemeBackground(theme, dc, horizontal ? 2 : 3, ThemeState(state), r);
    // Second layer, drawn after the thumb's body so that it lies on top; ScrollBarMinimalThumbSize
    // measures these same parts 8 and 9.
    ui::core::DrawThemeBackground(theme, dc, horizontal ? 8 : 9, ThemeState(state), r);
  } else {
    const int theme_part = horizontal ? (part == sbpPageUp ? 4 : 5) : (part == sbpPageUp ? 6 : 7);
    ui::core::DrawThemeBackground(theme, dc, theme_part, ThemeState(state), r);
  }
}

// ---- page patterns and the unit ----

TBitmap* ScrollBarPagePattern(bool pressed) {
  // The bitmap stays owned by the unit. Before start-up and after shutdown the null result makes
  // FillPage use a solid colour.
  if (patterns == nullptr) return nullptr;
  return pressed ? patterns->pressed.get() : patterns->normal.get();
}

void RebuildPagePatterns() {
  if (patterns == nullptr) return;
  // Repaints the existing bitmaps in place, so pointers already handed out stay valid and show the
  // new colours.
  FillPattern(patterns->normal.get(), gui::clBtnFace, gui::clBtnHighlight);
  FillPattern(patterns->pressed.get(), gui::clBlack, gui::cl3DDkShadow);
}

void StartPaintersUnit() {
  // Everything below runs only when the counter's Start returns true; StopPaintersUnit is gated by
  // the matching Stop.
  if (!painters_unit_counter.Start()) return;
  CreateExtendedStylePainters();
  StartButtonImages();
  patterns = new PatternState();
  patterns->normal = std::make_unique<TBitmap>(8, 8);
  patterns->pressed = std::make_unique<TBitmap>(8, 8);
  // Needs both bitmaps to exist, since it dereferences them once `patterns` is set.
  RebuildPagePatterns();
  patterns->notifier = std::make_unique<TcxSystemPaletteChangedNotifier>(true);
  patterns->notifier->OnSystemPaletteChanged = [] { RebuildPagePatterns(); };
}

void StopPaintersUnit() {
  if (!painters_unit_counter.Stop()) return;
  // Takes the notifier down along with the bitmaps, and clearing the pointer afterwards turns a
  // late RebuildPagePatterns into a no-op. The teardown runs in the reverse order of start-up.
  delete patterns;
  patterns = nullptr;
  StopButtonImages();
  FreeExtendedStylePainters();
}

}  // namespace ui::core
