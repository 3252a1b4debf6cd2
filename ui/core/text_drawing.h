// Wide-text layout and output: the text is measured, split into rows that
// fit a rectangle (line breaks, tabs, word boundaries, East Asian line
// breaking), placed by the alignment and drawn with optional clipping,
// justification, end ellipsis and selection. The text editor draws its
// text through DrawMultilineText.
//
// The wide twins (cxDrawTextW ... cxExtTextOutW) call the platform's wide
// functions: this platform is of the NT family, so the 9x branch (a
// conversion to the system code page) does not exist here.
//
// Output flags (CXTO_*): bits 0-2 the horizontal alignment (0 left, 1
// centre, 2 right, 3 justify the rows that end by wrapping, 4 justify every
// row), bits 4-5 the vertical one (0 top, 1 centre, 2 bottom, 3 distribute)
// and the option bits below; see LayoutTextRows and OutputTextRows for
// their effect.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/core/graphics.h"

namespace ui::core {

enum : uint32_t {
  CXTO_LEFT = 0x0,
  CXTO_CENTER_HORIZONTALLY = 0x1,
  CXTO_RIGHT = 0x2,
  CXTO_JUSTIFY_HORIZONTALLY = 0x3,
  CXTO_DISTRIBUTE_HORIZONTALLY = 0x4,
  CXTO_TOP = 0x00,
  CXTO_CENTER_VERTICALLY = 0x10,
  CXTO_BOTTOM = 0x20,
  CXTO_DISTRIBUTE_VERTICALLY = 0x30,
  CXTO_WORDBREAK = 1u << 8,
  CXTO_SINGLELINE = 1u << 9,
  CXTO_EXPANDTABS = 1u << 10,
  CXTO_END_ELLIPSIS = 1u << 11,
  CXTO_PATTERNEDTEXT = 1u << 12,
  CXTO_EXTERNALLEADING = 1u << 13,
  CXTO_CHARBREAK = 1u << 14,
  CXTO_NOCLIP = 1u << 15,
  CXTO_AUTOINDENTS = 1u << 16,
  CXTO_FAREASTLINEBREAK = 1u << 17,
  CXTO_PREVENT_LEFT_EXCEED = 1u << 18,
  CXTO_PREVENT_TOP_EXCEED = 1u << 19,
  CXTO_CALCRECT = 1u << 20,
  CXTO_CALCROWCOUNT = 1u << 21,
  CXTO_HIDEPREFIX = 1u << 24,
  CXTO_SKIPSPACES = 1u << 25,
};

// The settings of one drawing (46 bytes in the platform's layout).
struct TcxTextOutputSettings {
  int32_t FontHeight = 0;
  int32_t ExternalLeading = 0;   // 0 unless CXTO_EXTERNALLEADING
  int32_t RowHeight = 0;         // (FontHeight + ExternalLeading) x factor, rounded
  int32_t EllipsisWidth = 0;     // the width of "..." with CXTO_END_ELLIPSIS, else 0
  bool IsBold = false;
  char16_t BreakChar = u' ';
  uint8_t HorzAlignment = 0;
  uint8_t VertAlignment = 0;
  bool WordBreak = false;        // bit 8
  bool SingleLine = false;       // bit 9
  bool ExpandTabs = false;       // bit 10
  bool EndEllipsis = false;      // bit 11
  bool ExternalLeadingFlag = false;  // bit 13
  bool CharBreak = false;        // bit 14
  bool SkipSpaces = false;       // bit 25
  bool NoClip = false;           // bit 15
  bool AutoIndents = false;      // bit 16
  bool PatternedText = false;    // bit 12, only for a font under six pixels
  bool PreventLeftExceed = false;    // bit 18
  bool PreventTopExceed = false;     // bit 19
  bool FarEastLineBreak = false;     // bit 17, or a Far East system locale
  bool CalcRowCount = false;     // bit 21
  bool CalcRect = false;         // bit 20
  int32_t MaxCharWidth = 0;
  uint8_t Charset = 0;
  int32_t PixelWidth = 1;        // one device pixel in logical units
  bool HidePrefix = false;       // bit 24
  uint32_t CodePage = 0;         // the font's code page (0: the system's)
};

struct TcxTextRow {
  const char16_t* Text = nullptr;
  int32_t TextLength = 0;
  int32_t TextExtentX = 0;
  int32_t TextExtentY = 0;
  int32_t BreakCount = 0;  // spaces and tabs counted for justification
  int32_t TextOriginX = 0;
  int32_t TextOriginY = 0;
  int32_t StartOffset = 0;  // index of the first character in the text
};

// Rows: 32 held inline, further ones in a growable array.
class TcxTextRows {
 public:
  static constexpr int kInline = 32;
  int Count() const { return count_; }
  // Count becomes n: the array grows to n - 32 entries when needed and the
  // last row is zeroed.
  void Reset(int n);
  TcxTextRow& operator[](int i) { return i < kInline ? inline_[static_cast<size_t>(i)] : extra_[static_cast<size_t>(i - kInline)]; }
  const TcxTextRow& operator[](int i) const {
    return i < kInline ? inline_[static_cast<size_t>(i)] : extra_[static_cast<size_t>(i - kInline)];
  }

 private:
  int count_ = 0;
  std::array<TcxTextRow, kInline> inline_{};
  std::vector<TcxTextRow> extra_;
};

// ---- the wide twins ----

int cxDrawTextW(DeviceContext* dc, const char16_t* text, int length, TRect& r, uint32_t flags);
bool cxGetTextExtentPoint32W(DeviceContext* dc, const char16_t* text, int length, TSize& size);
bool cxGetTextExtentExPointW(DeviceContext* dc, const char16_t* text, int length, int max_extent, int* fit,
                             int* dx, TSize& size);
// The platform's result keeps 16 bits of width; when the text may be wider
// (the widest character's width times the length beyond 65535) the width
// is corrected against DrawText in calculation mode by whole multiples of
// 65536, the wrap of the 16-bit field.
TSize cxGetTabbedTextExtentW(DeviceContext* dc, const char16_t* text, int length, int tab_count = 0,
                             const int* tabs = nullptr);
// At most kMaxTabbedTextOutLength characters are drawn.
inline constexpr int kMaxTabbedTextOutLength = 4096;
TSize cxTabbedTextOutW(DeviceContext* dc, int x, int y, const char16_t* text, int length, int tab_count = 0,
                       const int* tabs = nullptr, int tab_origin = 0);
bool cxTextOutW(DeviceContext* dc, int x, int y, const char16_t* text, int length);
bool cxExtTextOutW(DeviceContext* dc, int x, int y, uint32_t options, const TRect* r, const char16_t* text,
                   int length, const int* dx = nullptr);

// ---- layout ----

// How a row is measured: (context, text, length, size, expand tabs).
using TcxGetTextRowExtentProc = std::function<void(DeviceContext* dc, const char16_t* text, int length, TSize& size,
                                                   bool expand_tabs)>;
// The plain extent; with tabs the tabbed one below 4096 characters and
// DrawText's calculation from there (its first 4096 characters when a
// longer text measures 0 wide).
void GetTextRowExtent(DeviceContext* dc, const char16_t* text, int length, TSize& size, bool expand_tabs);

void CalcTextOutputSettings(DeviceContext* dc, uint32_t flags, TcxTextOutputSettings& settings,
                            double row_height_factor = 1.0);

// Lays out rows of `text` in r (see text_drawing.cpp for the row breaking
// and the stop test) and returns whether the whole text fits.
bool LayoutTextRows(DeviceContext* dc, const char16_t* text, int length, const TcxGetTextRowExtentProc& measure,
                    int row_limit, int& row_count, TcxTextRows& rows, const TcxTextOutputSettings& settings,
                    const TRect& r);
// Places the rows: X by the horizontal alignment, Y by the vertical one.
void DistributeTextRows(DeviceContext* dc, const TRect& r, const TcxTextOutputSettings& settings, int row_count,
                        TcxTextRows& rows);
// r shrunk by two pixel widths on every side with CXTO_AUTOINDENTS, then
// its left moved right by `left_count` pixel widths and its right left by
// `right_count`; GetTextOutputBounds undoes it.
void GetTextOutputRect(const TRect& r, const TcxTextOutputSettings& settings, int left_count, TRect& result,
                       int right_count);
void GetTextOutputBounds(const TRect& r, const TcxTextOutputSettings& settings, int left_count, TRect& result,
                         int right_count);
// Draws the rows (see text_drawing.cpp). `more_text`: the layout left text
// over.
void OutputTextRows(DeviceContext* dc, const TRect& r, const TcxTextOutputSettings& settings, bool more_text,
                    TColor selected_text_color, TColor selection_color, int selection_length, int selection_start,
                    int row_count, const TcxTextRows& rows);

struct TcxMultilineTextParams {
  double RowHeightFactor = 1.0;
  TColor TextColor = platform::gui::clDefault;  // clDefault: the context's
  int LeftMargin = 0;   // pixel widths
  int RightMargin = 0;
  int SelectionStart = 0;
  int SelectionLength = 0;
  TColor SelectedTextColor = platform::gui::clNone;
  TColor SelectionColor = platform::gui::clNone;
  int RowLimit = 0;     // 0: no limit
  TcxGetTextRowExtentProc Measure;  // empty: GetTextRowExtent
};

// Lays out and draws `text` in r; with CXTO_CALCRECT only measures and
// sets r to the bounds the text needs. Returns the number of rows.
int DrawMultilineText(DeviceContext* dc, std::u16string_view text, TRect& r, uint32_t flags,
                      const TcxMultilineTextParams& params = {});

// ---- characters ----

// "&" removed, the character after it kept ("&&" gives "&"); a final "&"
// dropped.
std::u16string RemoveAccelChars(std::u16string_view text);
// Characters of the East Asian ranges, and any other character from 128 up
// that takes two bytes in `code_page` (0: the system's, single-byte here).
bool IsDoubleByteChar(char16_t c, uint32_t code_page = 0);
// Characters that may not begin a line.
bool IsNoBeginLineChar(char16_t c);

void StartTextDrawingUnit();
void StopTextDrawingUnit();

}  // namespace ui::core
