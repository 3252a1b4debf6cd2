// The Office 11 colour scheme: the colour variant of the system's visual
// style, the 79 colours painters and editors read (Office11Palette), the
// brushes and glyphs made from them while any user holds them, the colour
// arithmetic, the two-colour gradient fill and the dotted grips.
//
// Palette: with visual styles available and a known variant (1
// "NORMALCOLOR", 2 "HOMESTEAD", 3 "METALLIC"; the scheme-colours flag), a
// field that carries an entry of the variant's 49-entry row takes it and the
// others take their variant formula; otherwise every field takes its
// fallback, derived from the system colours. A formula may name another
// field ("entry n" is the field carrying entry n); each field is computed
// after the fields it names, whatever their order, so no field ever reads
// a stale value. The table is in office11.cpp.
//
// Use count: Office11ColorsAddRef's first call makes the 13 brushes (held
// in 16 references, three shared) and the three glyphs; the last
// Office11ColorsRelease frees them. Office11ColorsRefresh recomputes the
// colours and, while there is a user, remakes the brushes. The palette is
// computed at the unit's start-up, so it is always readable.
//
// Glyphs: our own 11 by 11 drawings. "DXSUBMENUEXPAND" is a shaded arrow
// recoloured into a gradient from entry 0 (brightest pixels) to entry 1
// (darkest) right after it is made; "DXEXPANDBUTTON_MINUS" and
// "DXEXPANDBUTTON_PLUS" are framed boxes with their sign.
//
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/gui/gdi_objects.h"
#include "ui/core/graphics.h"

namespace ui::core {

using platform::gui::HBRUSH;

enum TdxOffice11Scheme : int { schUnknown = 0, schNormalColor = 1, schHomestead = 2, schMetallic = 3 };

// The variant found at the last refresh, and the scheme-colours flag.
TdxOffice11Scheme GetOffice11Scheme();
bool IsOffice11SchemeActive();

void Office11ColorsAddRef();
void Office11ColorsRelease();
void Office11ColorsRefresh();
int Office11ColorsUseCount();

// Per channel min(255, MulDiv(c2, 100 - percent, 100) + MulDiv(c1,
// percent, 100)) of the resolved colours, as the screen shows it.
TColor BlendColors(TColor color1, TColor color2, int percent);
// Per channel MulDiv(face, w1, 100) + MulDiv(highlight, w2, 100) +
// MulDiv(window, w3, 100) clamped to 0 .. 255 over the button-face,
// highlight and window colours; the highlight colour itself when the
// button face is black or white.
TColor MixSystemColors(int weight1, int weight2, int weight3);
void FillSolidRect(DeviceContext* dc, const TRect& r, TColor color);
// Colour 1 at the start, colour 2 at the end, along x when `horizontal`:
// one solid fill for equal colours; else through the system's
// "GradientFill" when bound; else min(extent, 256) bands, band i ending at
// start + MulDiv(i + 1, extent, bands) with per channel
// c1 + MulDiv(i, c2 - c1, bands - 1).
void FillGradientRect(DeviceContext* dc, const TRect& r, TColor color1, TColor color2, bool horizontal);
// Dots along the rectangle (down it when `vertical`), one every 4 pixels,
// centred: each a 2 by 2 light square one pixel right and down of a 2 by 2
// dark square. Null brushes stand for the default dot brushes.
void DrawOffice11Dots(DeviceContext* dc, const TRect& r, bool vertical, const HBRUSH& light = nullptr,
                      const HBRUSH& dark = nullptr);
// Six dots in a triangle at the rectangle's bottom-right corner (rows of
// three, two and one); clDefault stands for the default dot colours.
void DrawOffice11SizeGrip(DeviceContext* dc, const TRect& r, TColor dark = platform::gui::clDefault,
                          TColor light = platform::gui::clDefault);

// ---- the palette ----

inline constexpr int kOffice11PaletteSize = 79;
inline constexpr int kOffice11EntryCount = 49;
using TdxOffice11Palette = std::array<TColor, kOffice11PaletteSize>;
const TdxOffice11Palette& Office11Palette();
// The field that carries entry `entry` (0 .. 48), -1 for none.
int Office11FieldOfEntry(int entry);
// The colour of the field carrying `entry`.
TColor Office11EntryColor(int entry);
// Entry n of a variant's fixed row (variant 1 .. 3).
TColor Office11SchemeEntry(TdxOffice11Scheme scheme, int entry);
TColor Office11EdgeHighlightColor();  // field 28
TColor Office11MidShadowColor();      // field 55
TColor Office11BorderColor();         // field 57
// The dot colours: entry 12 (dark) and entry 13 (light).
TColor Office11DotDarkColor();
TColor Office11DotLightColor();

// ---- brushes and glyphs (while the use count is above 0) ----

inline constexpr int kOffice11BrushReferences = 16;
// Reference i, in the order: entries 12 (dark dots), 13 (light dots), 14,
// 15, 19, 21, 20, 26, 27, 28, 18, then entry 19 again, entry 29, entry 20
// again, entry 18 again, field 55. Null while nobody holds the colours.
HBRUSH Office11Brush(int reference);
// "DXSUBMENUEXPAND", "DXEXPANDBUTTON_MINUS", "DXEXPANDBUTTON_PLUS"; null
// for another name or while nobody holds the colours.
TBitmap* Office11Glyph(std::string_view name);
TColor Office11ExpandCornerColor1();  // BFAE9E while the glyphs exist, else 0
TColor Office11ExpandCornerColor2();  // 5F462E likewise
// The submenu recolouring on any bitmap: the pixel at (0, 0) is the
// transparent colour; every other pixel that is neither it nor black
// becomes blend(a, b, MulDiv(red - L, 100, H - L)) over the highest (H,
// from 1) and lowest (L, from 255) red channel of those pixels; with H = L
// they take a.
void RecolorSubmenuGlyph(TBitmap* glyph, TColor a, TColor b);

void StartOffice11Unit();
void StopOffice11Unit();

}  // namespace ui::core
