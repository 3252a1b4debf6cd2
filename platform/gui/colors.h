// Colours as the UI library stores them.
//
// A colour (TColor, COLORREF) is a 32-bit value 0x00BBGGRR: red in the low
// byte. A value FF000000 + i names system colour i (0 .. 30) and resolves
// through the system colour table (ColorToRGB). clDefault (0x20000000)
// means "let the painter or style decide" and clNone (0x1FFFFFFF) "no
// colour"; neither is a drawable colour and ColorToRGB leaves them as they
// are. Drawing functions of the device context take resolved colours and use
// the low 24 bits only.
//
// The system colour table holds the classic Windows colours by default. It
// is process-wide and meant for the GUI thread; SetSysColors replaces
// entries (for test fixtures and for a settings change), ResetSysColors
// restores the defaults; both then send WM_SYSCOLORCHANGE to every message
// window (message_window.h).
#pragma once

#include <cstdint>
#include <span>

namespace platform::gui {

using TColor = int32_t;
using COLORREF = uint32_t;

inline constexpr TColor clDefault = 0x20000000;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

inline constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
  return COLORREF{r} | (COLORREF{g} << 8) | (COLORREF{b} << 16);
}
inline constexpr uint8_t GetRValue(COLORREF c) { return static_cast<uint8_t>(c); }
inline constexpr uint8_t GetGValue(COLORREF c) { return static_cast<uint8_t>(c >> 8); }
inline constexpr uint8_t GetBValue(COLORREF c) { return static_cast<uint8_t>(c >> 16); }

// COLORREF 0x00BBGGRR <-> opaque image pixel 0xFFRRGGBB (QImage's ARGB32).
inline constexpr uint32_t ColorToPixel(COLORREF c) {
  return 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}
inline constexpr COLORREF PixelToColor(uint32_t p) {
  return ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
}

// System colour indexes.
enum : int {
  COLOR_SCROLLBAR = 0,
  COLOR_BACKGROUND = 1,
  COLOR_ACTIVECAPTION = 2,
  COLOR_INACTIVECAPTION = 3,
  COLOR_MENU = 4,
  COLOR_WINDOW = 5,
  COLOR_WINDOWFRAME = 6,
  COLOR_MENUTEXT = 7,
  COLOR_WINDOWTEXT = 8,
  COLOR_CAPTIONTEXT = 9,
  COLOR_ACTIVEBORDER = 10,
  COLOR_INACTIVEBORDER = 11,
  COLOR_APPWORKSPACE = 12,
  COLOR_HIGHLIGHT = 13,
  COLOR_HIGHLIGHTTEXT = 14,
  COLOR_BTNFACE = 15,
  COLOR_BTNSHADOW = 16,
  COLOR_GRAYTEXT = 17,
  COLOR_BTNTEXT = 18,
  COLOR_INACTIVECAPTIONTEXT = 19,
  COLOR_BTNHIGHLIGHT = 20,
  COLOR_3DDKSHADOW = 21,
  COLOR_3DLIGHT = 22,
  COLOR_INFOTEXT = 23,
  COLOR_INFOBK = 24,
  COLOR_HOTLIGHT = 26,
  COLOR_GRADIENTACTIVECAPTION = 27,
  COLOR_GRADIENTINACTIVECAPTION = 28,
  COLOR_MENUHILIGHT = 29,
  COLOR_MENUBAR = 30,
};
inline constexpr int kSysColorCount = 31;

// The system colours as TColor constants (FF000000 + index).
inline constexpr TColor SysColor(int index) { return static_cast<TColor>(0xFF000000u | static_cast<uint32_t>(index)); }
inline constexpr TColor clBtnFace = SysColor(COLOR_BTNFACE);
inline constexpr TColor clBtnShadow = SysColor(COLOR_BTNSHADOW);
inline constexpr TColor clBtnHighlight = SysColor(COLOR_BTNHIGHLIGHT);
inline constexpr TColor clBtnText = SysColor(COLOR_BTNTEXT);
inline constexpr TColor cl3DDkShadow = SysColor(COLOR_3DDKSHADOW);
inline constexpr TColor cl3DLight = SysColor(COLOR_3DLIGHT);
inline constexpr TColor clWindow = SysColor(COLOR_WINDOW);
inline constexpr TColor clWindowText = SysColor(COLOR_WINDOWTEXT);
inline constexpr TColor clWindowFrame = SysColor(COLOR_WINDOWFRAME);
inline constexpr TColor clHighlight = SysColor(COLOR_HIGHLIGHT);
inline constexpr TColor clHighlightText = SysColor(COLOR_HIGHLIGHTTEXT);
inline constexpr TColor clGrayText = SysColor(COLOR_GRAYTEXT);
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;

// The colour of system colour `index`; 0 (black) for an index outside the
// table.
COLORREF GetSysColor(int index);
// Sets entries: indexes[i] gets colors[i]; indexes outside the table are
// skipped.
void SetSysColors(std::span<const int> indexes, std::span<const COLORREF> colors);
void ResetSysColors();
// The classic default of system colour `index` (0 outside the table).
COLORREF DefaultSysColor(int index);

// A system colour constant resolved through the table; any other value is
// returned unchanged.
COLORREF ColorToRGB(TColor color);

// a * b / c rounded to the nearest integer (halves away from zero), with a
// 64-bit intermediate product; -1 when c is 0 or the result does not fit in
// 32 bits.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

}  // namespace platform::gui
