// Drawing objects of the device context: pens, brushes and fonts, each made
// from its logical record and immutable afterwards. A handle is a shared
// reference: selecting an object into a context keeps it alive, and it is
// freed when the last holder lets it go (there is no DeleteObject to forget).
//
// Fonts are measured at a fixed 96 logical pixels per inch. The faces
// "Tahoma", "MS Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2" and the empty
// name fall back to "DejaVu Sans"; other faces go to Qt's font matching.
// A negative height is the character height in pixels (em size), a positive
// one the cell height (ascent + descent), 0 the default (-11, 8 points).
// Escapement is in tenths of a degree, counter-clockwise.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QRawFont>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/gui/colors.h"

namespace platform::gui {

inline constexpr int kPixelsPerInch = 96;

// Pen styles.
enum : uint32_t {
  PS_SOLID = 0,
  PS_DASH = 1,
  PS_DOT = 2,
  PS_DASHDOT = 3,
  PS_DASHDOTDOT = 4,
  PS_NULL = 5,
  PS_INSIDEFRAME = 6,
};
// Brush styles and hatch kinds.
enum : uint32_t { BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2, BS_PATTERN = 3 };
enum : uint32_t {
  HS_HORIZONTAL = 0,
  HS_VERTICAL = 1,
  HS_FDIAGONAL = 2,
  HS_BDIAGONAL = 3,
  HS_CROSS = 4,
  HS_DIAGCROSS = 5,
};
// Font weights and precisions used by the library.
enum : int32_t { FW_NORMAL = 400, FW_BOLD = 700 };
enum : uint8_t { OUT_DEFAULT_PRECIS = 0, OUT_TT_ONLY_PRECIS = 7, DEFAULT_CHARSET = 1, ANSI_CHARSET = 0 };

struct LogPen {  // 16 bytes in the platform's layout
  uint32_t style = PS_SOLID;
  int32_t width = 1;
  COLORREF color = 0;
  friend bool operator==(const LogPen&, const LogPen&) = default;
};

struct LogBrush {  // 12 bytes in the platform's layout
  uint32_t style = BS_SOLID;
  COLORREF color = 0;
  uint32_t hatch = 0;
  friend bool operator==(const LogBrush&, const LogBrush&) = default;
};

struct LogFont {  // 60 bytes in the platform's layout
  int32_t height = 0;
  int32_t width = 0;
  int32_t escapement = 0;
  int32_t orientation = 0;
  int32_t weight = FW_NORMAL;
  uint8_t italic = 0;
  uint8_t underline = 0;
  uint8_t strike_out = 0;
  uint8_t char_set = DEFAULT_CHARSET;
  uint8_t out_precision = OUT_DEFAULT_PRECIS;
  uint8_t clip_precision = 0;
  uint8_t quality = 0;
  uint8_t pitch_and_family = 0;
  std::string face_name;  // at most 31 characters
  friend bool operator==(const LogFont&, const LogFont&) = default;
};

class PenObject {
 public:
  explicit PenObject(const LogPen& log) : log_(log) {}
  const LogPen& Log() const { return log_; }

 private:
  LogPen log_;
};

// A brush; a pattern brush keeps its own 8 by 8 copy of the pattern
// (pixels outside 8 by 8 are ignored, a smaller pattern repeats). A
// monochrome pattern holds bits, not colours: a context paints its 1 bits
// in its background colour and its 0 bits in its text colour.
class BrushObject {
 public:
  explicit BrushObject(const LogBrush& log) : log_(log) {}
  BrushObject(const LogBrush& log, QImage pattern);
  // A monochrome pattern: row y is rows[y], its bit 7 the leftmost pixel.
  BrushObject(const LogBrush& log, std::span<const uint8_t, 8> rows);
  const LogBrush& Log() const { return log_; }
  // The 0xAARRGGBB pixel of the pattern at (x & 7, y & 7).
  uint32_t PatternPixel(int x, int y) const { return pattern_[static_cast<size_t>((y & 7) * 8 + (x & 7))]; }
  bool HasPattern() const { return log_.style == BS_PATTERN; }
  bool IsMono() const { return mono_; }
  // The bit of a monochrome pattern at (x & 7, y & 7).
  bool PatternBit(int x, int y) const { return ((mono_rows_[static_cast<size_t>(y & 7)] >> (7 - (x & 7))) & 1) != 0; }

 private:
  LogBrush log_;
  bool mono_ = false;
  std::array<uint8_t, 8> mono_rows_{};
  std::array<uint32_t, 64> pattern_{};
};

// A font with its Qt font and metrics, made once per object.
class FontObject {
 public:
  explicit FontObject(const LogFont& log);
  const LogFont& Log() const { return log_; }
  const QFont& Font() const { return font_; }
  const QFontMetrics& Metrics() const { return *metrics_; }
  // The advance width of `text` (Windows-1252). The last text measured is
  // remembered: the library measures a text and then draws it, often many
  // times. One thread at a time, like the context using the font.
  int Advance(std::string_view text) const;
  // The advance width of one UTF-16 unit, in whole pixels: a high
  // surrogate carries the width of its pair (measured with `next`), a low
  // surrogate none. Cached per unit for units outside surrogate pairs.
  int CharWidth(char16_t c, char16_t next = 0) const;
  // The font as raw glyphs, for drawing characters at given positions.
  const QRawFont& RawFont() const;

 private:
  LogFont log_;
  mutable std::string last_text_;
  mutable int last_advance_ = 0;
  // Widths of UTF-16 units by page (high byte); -1 not measured yet.
  mutable std::array<std::unique_ptr<std::array<int16_t, 256>>, 256> widths_;
  mutable std::optional<QRawFont> raw_font_;
  QFont font_;
  std::optional<QFontMetrics> metrics_;
};

using HPEN = std::shared_ptr<const PenObject>;
using HBRUSH = std::shared_ptr<const BrushObject>;
using HFONT = std::shared_ptr<const FontObject>;

HPEN CreatePen(uint32_t style, int32_t width, COLORREF color);
HPEN CreatePenIndirect(const LogPen& log);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreateHatchBrush(uint32_t hatch, COLORREF color);
// A brush painting the pattern's pixels (its top-left 8 by 8).
HBRUSH CreatePatternBrush(const QImage& pattern);
// A brush of a monochrome 8 by 8 pattern (see BrushObject).
HBRUSH CreateMonoPatternBrush(std::span<const uint8_t, 8> rows);
// A pattern brush cannot be made from a record alone: BS_PATTERN gives a
// white solid brush here.
HBRUSH CreateBrushIndirect(const LogBrush& log);
HFONT CreateFontIndirect(const LogFont& log);

// Stock objects, one instance each.
HPEN BlackPen();
HPEN WhitePen();
HPEN NullPen();
HBRUSH WhiteBrush();
HBRUSH BlackBrush();
HBRUSH NullBrush();
// A solid brush of a system colour, as it is now.
HBRUSH GetSysColorBrush(int index);
// The default GUI font: "MS Sans Serif", height -11.
HFONT DefaultGuiFont();
// Lets the stock fonts go (the GUI unit's shut-down); they are made again on
// the next use.
void ReleaseStockFonts();

// The face a font name is drawn with.
QString FontFamilyFor(const std::string& face_name);

// Whether a pixel of a hatch lies on the hatch line (row y, column x of the
// 8 by 8 cell).
bool HatchBit(uint32_t hatch, int x, int y);

}  // namespace platform::gui
