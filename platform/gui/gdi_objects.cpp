/*
 * Turns logical records into pen, brush and font objects and hands them out as shared handles.
 * Pattern brushes are expanded to 64 opaque pixels on construction. Fonts resolve their Qt font
 * and metrics in the constructor, while widths and raw glyphs are filled in on demand. Solid and
 * system-colour brushes pass through a per-thread cache, stock pens and brushes live in function
 * statics, and the default font sits behind a pointer that ReleaseStockFonts clears.
 */
#include "platform/gui/gdi_objects.h"

#include <algorithm>
#include <cmath>

#include "platform/gui/text_convert.h"

namespace platform::gui {

// The style is forced to BS_PATTERN, so HasPattern holds whatever record was passed. A null image
// becomes all white and returns early, which also keeps the modulo below from dividing by zero.
BrushObject::BrushObject(const LogBrush& log, QImage pattern) : log_(log) {
  log_.style = BS_PATTERN;
  if (pattern.isNull()) {
    pattern_.fill(0xFFFFFFFFu);
    return;
  }
  // The conversion gives one 32-bit word per pixel. A pattern 3 pixels wide fills the columns 0 1
  // 2 0 1 2 0 1, and alpha is forced to opaque.
  const QImage p = pattern.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < 8; ++y) {
    const auto* line = reinterpret_cast<const uint32_t*>(p.constScanLine(y % p.height()));
    for (int x = 0; x < 8; ++x) pattern_[static_cast<size_t>(y * 8 + x)] = line[x % p.width()] | 0xFF000000u;
  }
}

// The rows must be stored before the loop, because PatternBit reads them. A row of 0x80 gives one
// white pixel at x = 0 and seven black ones.
BrushObject::BrushObject(const LogBrush& log, std::span<const uint8_t, 8> rows) : log_(log), mono_(true) {
  log_.style = BS_PATTERN;
  std::copy(rows.begin(), rows.end(), mono_rows_.begin());
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) pattern_[static_cast<size_t>(y * 8 + x)] = PatternBit(x, y) ? 0xFFFFFFFFu : 0xFF000000u;
  }
}

// The comparison is exact and case-sensitive: "tahoma" is passed on to Qt unchanged.
QString FontFamilyFor(const std::string& face_name) {
  if (face_name.empty() || face_name == "Tahoma" || face_name == "MS Sans Serif" || face_name == "MS Shell Dlg" ||
      face_name == "MS Shell Dlg 2") {
    return QStringLiteral("DejaVu Sans");
  }
  return ToQString(face_name);
}

FontObject::FontObject(const LogFont& log) : log_(log) {
  // The stored record is cut too, so Log() returns the shortened name.
  if (log_.face_name.size() > 31) log_.face_name.resize(31);
  font_.setFamily(FontFamilyFor(log_.face_name));
  font_.setStyleStrategy(QFont::PreferDefault);
  font_.setWeight(static_cast<QFont::Weight>(std::clamp(log_.weight == 0 ? FW_NORMAL : log_.weight, 1, 1000)));
  font_.setItalic(log_.italic != 0);
  font_.setUnderline(log_.underline != 0);
  font_.setStrikeOut(log_.strike_out != 0);
  // Kerning would make a text's width depend on neighbouring letters, which CharWidth, measuring
  // unit by unit, could not reflect.
  font_.setKerning(false);
  int32_t height = log_.height == 0 ? -11 : log_.height;
  // The clamp bounds the pixel size and keeps -height from overflowing for the smallest 32-bit
  // value.
  height = std::clamp(height, -4096, 4096);
  if (height < 0) {
    font_.setPixelSize(std::max(1, -height));
  } else {
    // Cell height: scale the em size so that ascent + descent comes out at
    // the asked height.
    font_.setPixelSize(100);
    // If the 100-pixel probe has a cell of 117, a height of 20 gives 20 * 100 / 117 = 17.09, so 17
    // pixels.
    const QFontMetrics probe(font_);
    const int cell = std::max(1, probe.ascent() + probe.descent());
    font_.setPixelSize(std::max(1, static_cast<int>(std::lround(height * 100.0 / cell))));
  }
  // Metrics describe the font as it was when they were made, so this comes after the last change
  // to font_.
  metrics_.emplace(font_);
}

int FontObject::Advance(std::string_view text) const {
  if (text.empty()) return 0;
  if (text != last_text_) {
    last_advance_ = metrics_->horizontalAdvance(ToQString(text));
    last_text_.assign(text);
  }
  return last_advance_;
}

int FontObject::CharWidth(char16_t c, char16_t next) const {
  if (QChar::isLowSurrogate(c)) return 0;
  if (QChar::isHighSurrogate(c)) {
    if (!QChar::isLowSurrogate(next)) return 0;
    const QChar pair[2] = {QChar(c), QChar(next)};
    return metrics_->horizontalAdvance(QString(pair, 2));
  }
  // Unit 0x0416 uses entry 0x16 of page 0x04; a page is allocated when one of its units is first
  // measured.
  auto& page = widths_[c >> 8];
  if (!page) {
    page = std::make_unique<std::array<int16_t, 256>>();
    page->fill(-1);
  }
  int16_t& w = (*page)[c & 0xFF];
  // Clamping at 0 keeps a negative advance from looking like the "not measured" mark -1.
  if (w < 0) w = static_cast<int16_t>(std::clamp(metrics_->horizontalAdvance(QChar(c)), 0, 32767));
  return w;
}

const QRawFont& FontObject::RawFont() const {
  if (!raw_font_.has_value()) raw_font_.emplace(QRawFont::fromFont(font_));
  return *raw_font_;
}

HPEN CreatePen(uint32_t style, int32_t width, COLORREF color) {
  return std::make_shared<const PenObject>(LogPen{style, width, color & 0xFFFFFF});
}
HPEN CreatePenIndirect(const LogPen& log) { return CreatePen(log.style, log.width, log.color); }
HBRUSH CreateSolidBrush(COLORREF color) {
  // Painters fill with a few colours over and over: a small direct-mapped
  // cache per thread spares the allocation (brush objects never change, so
  // sharing one is safe).
  constexpr size_t kSlots = 64;
  thread_local std::array<HBRUSH, kSlots> cache;
  color &= 0xFFFFFF;
  // White folds to slot 63, black to slot 0. On a collision the newer colour replaces the slot's
  // brush, while earlier holders keep theirs alive.
  HBRUSH& slot = cache[(color ^ (color >> 7) ^ (color >> 15)) % kSlots];
  if (!slot || slot->Log().color != color) slot = std::make_shared<const BrushObject>(LogBrush{BS_SOLID, color, 0});
  return slot;
}
HBRUSH CreateHatchBrush(uint32_t hatch, COLORREF color) {
  return std::make_shared<const BrushObject>(LogBrush{BS_HATCHED, color & 0xFFFFFF, hatch});
}
HBRUSH CreatePatternBrush(const QImage& pattern) {
  return std::make_shared<const BrushObject>(LogBrush{BS_PATTERN, 0, 0}, pattern);
}
HBRUSH CreateMonoPatternBrush(std::span<const uint8_t, 8> rows) {
  return std::make_shared<const BrushObject>(LogBrush{BS_PATTERN, 0, 0}, rows);
}
HBRUSH CreateBrushIndirect(const LogBrush& log) {
  switch (log.style) {
    case BS_NULL:
      return NullBrush();
    case BS_HATCHED:
      return CreateHatchBrush(log.hatch, log.color);
    case BS_PATTERN:
      return WhiteBrush();
    default:
      return CreateSolidBrush(log.color);
  }
}
HFONT CreateFontIndirect(const LogFont& log) { return std::make_shared<const FontObject>(log); }

HPEN BlackPen() {
  static const HPEN pen = CreatePen(PS_SOLID, 1, 0);
  return pen;
}
HPEN WhitePen() {
  static const HPEN pen = CreatePen(PS_SOLID, 1, 0xFFFFFF);
  return pen;
}
HPEN NullPen() {
  static const HPEN pen = CreatePen(PS_NULL, 1, 0);
  return pen;
}
HBRUSH WhiteBrush() {
  // The static holds its own reference, so this stays one instance even after its cache slot is
  // overwritten.
  static const HBRUSH brush = CreateSolidBrush(0xFFFFFF);
  return brush;
}
HBRUSH BlackBrush() {
  static const HBRUSH brush = CreateSolidBrush(0);
  return brush;
}
HBRUSH NullBrush() {
  static const HBRUSH brush = std::make_shared<const BrushObject>(LogBrush{BS_NULL, 0, 0});
  return brush;
}
HBRUSH GetSysColorBrush(int index) { return CreateSolidBrush(GetSysColor(index)); }
namespace {
// Held through a pointer that is never destroyed at exit: a QFont must not
// outlive the application object, so the GUI unit's shut-down releases it
// (ReleaseStockFonts) and a process that never shuts the unit down keeps it
// reachable to the end.
HFONT* default_gui_font = nullptr;
}  // namespace

HFONT DefaultGuiFont() {
  if (default_gui_font == nullptr) {
    LogFont log;
    log.height = -11;
    log.face_name = "MS Sans Serif";
    default_gui_font = new HFONT(CreateFontIndirect(log));
  }
  return *default_gui_font;
}

void ReleaseStockFonts() {
  // This drops one reference only: a font still held elsewhere lives on until its last holder lets
  // go.
  delete default_gui_font;
  default_gui_font = nullptr;
}

bool HatchBit(uint32_t hatch, int x, int y) {
  // Masking wraps negative coordinates as well: -1 becomes 7, so the hatch continues unbroken
  // across the origin.
  x &= 7;
  y &= 7;
  switch (hatch) {
    case HS_HORIZONTAL:
      return y == 7;
    case HS_VERTICAL:
      return x == 7;
    case HS_FDIAGONAL:  // top-left to bottom-right: "\\\\"
      return x == y;
    case HS_BDIAGONAL:  // bottom-left to top-right: "////"
      return x == 7 - y;
    case HS_CROSS:
      return x == 7 || y == 7;
    case HS_DIAGCROSS:
      return x == y || x == 7 - y;
    default:
      return false;
  }
}

}  // namespace platform::gui
