#include "ui/core/text_drawing.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "platform/unit_counter.h"
#include "ui/core/utilities.h"

namespace ui::core {

namespace gui = platform::gui;

// ---- rows ----

void TcxTextRows::Reset(int n) {
  n = std::max(0, n);
  if (n > kInline && static_cast<int>(extra_.size()) < n - kInline) extra_.resize(static_cast<size_t>(n - kInline));
  count_ = n;
  if (n > 0) (*this)[n - 1] = TcxTextRow{};
}

// ---- characters ----

std::u16string RemoveAccelChars(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      if (i + 1 >= text.size()) break;  // a final "&" is dropped
      ++i;
    }
    out.push_back(text[i]);
  }
  return out;
}

namespace {

struct Range {
  char16_t first;
  char16_t last;
};

// Characters that may not begin a line, as ranges in ascending order.
constexpr Range kNoBeginLine[] = {
    {0x0021, 0x0021}, {0x0025, 0x0025}, {0x0029, 0x0029}, {0x002C, 0x002C}, {0x002E, 0x002E}, {0x003A, 0x003B},
    {0x003E, 0x003F}, {0x005D, 0x005D}, {0x007D, 0x007D}, {0x00A8, 0x00A8}, {0x00B0, 0x00B0}, {0x00B7, 0x00B7},
    {0x02C7, 0x02C7}, {0x02C9, 0x02C9}, {0x2013, 0x2016}, {0x2018, 0x2019}, {0x201D, 0x201D}, {0x2022, 0x2022},
    {0x2025, 0x2027}, {0x2032, 0x2033}, {0x2103, 0x2103}, {0x2236, 0x2236}, {0x2574, 0x2574}, {0x3001, 0x3003},
    {0x3005, 0x3005}, {0x3009, 0x3009}, {0x300B, 0x300B}, {0x300D, 0x300D}, {0x300F, 0x300F}, {0x3011, 0x3011},
    {0x3015, 0x3015}, {0x3017, 0x3017}, {0x301E, 0x301E}, {0x309B, 0x309C}, {0xFE30, 0xFE31}, {0xFE33, 0xFE34},
    {0xFE36, 0xFE36}, {0xFE38, 0xFE38}, {0xFE3A, 0xFE3A}, {0xFE3C, 0xFE3C}, {0xFE3E, 0xFE3E}, {0xFE40, 0xFE40},
    {0xFE42, 0xFE42}, {0xFE44, 0xFE44}, {0xFE4F, 0xFE52}, {0xFE54, 0xFE57}, {0xFE5A, 0xFE5A}, {0xFE5C, 0xFE5C},
    {0xFE5E, 0xFE5E}, {0xFF01, 0xFF02}, {0xFF05, 0xFF05}, {0xFF07, 0xFF07}, {0xFF09, 0xFF09}, {0xFF0C, 0xFF0E},
    {0xFF1A, 0xFF1B}, {0xFF1E, 0xFF1F}, {0xFF3D, 0xFF3D}, {0xFF5C, 0xFF5E}, {0xFF61, 0xFF61}, {0xFF63, 0xFF64},
    {0xFF9E, 0xFF9F}, {0xFFE0, 0xFFFF},
};

// Code-page converters for the two-byte test, one per code page.
std::map<uint32_t, std::unique_ptr<UConverter, void (*)(UConverter*)>>& Converters() {
  static auto* converters = new std::map<uint32_t, std::unique_ptr<UConverter, void (*)(UConverter*)>>();
  return *converters;
}

UConverter* ConverterFor(uint32_t code_page) {
  auto& map = Converters();
  auto it = map.find(code_page);
  if (it == map.end()) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(("windows-" + std::to_string(code_page)).c_str(), &status);
    if (U_FAILURE(status)) {
      status = U_ZERO_ERROR;
      c = ucnv_open(("cp" + std::to_string(code_page)).c_str(), &status);
      if (U_FAILURE(status)) c = nullptr;
    }
    it = map.emplace(code_page, std::unique_ptr<UConverter, void (*)(UConverter*)>(c, [](UConverter* p) {
                       if (p != nullptr) ucnv_close(p);
                     })).first;
  }
  return it->second.get();
}

}  // namespace

bool IsNoBeginLineChar(char16_t c) {
  const auto* it = std::upper_bound(std::begin(kNoBeginLine), std::end(kNoBeginLine), c,
                                    [](char16_t v, const Range& r) { return v < r.first; });
  return it != std::begin(kNoBeginLine) && c <= (it - 1)->last;
}

bool IsDoubleByteChar(char16_t c, uint32_t code_page) {
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF) ||
      (c >= 0xAC00 && c <= 0xD7A3)) {
    return true;
  }
  if (c < 128 || code_page == 0 || code_page == 1252) return false;  // the system code page is single-byte
  UConverter* converter = ConverterFor(code_page);
  if (converter == nullptr || ucnv_getMaxCharSize(converter) < 2) return false;
  char out[8];
  UErrorCode status = U_ZERO_ERROR;
  const UChar in[1] = {static_cast<UChar>(c)};
  const int32_t n = ucnv_fromUChars(converter, out, sizeof out, in, 1, &status);
  return U_SUCCESS(status) && n == 2;
}

// ---- the wide twins ----

namespace {
// The caller's tab stops; no array or a count below 1 names none.
std::span<const int32_t> TabStops(const int* tabs, int count) {
  if (tabs == nullptr || count <= 0) return {};
  return {tabs, static_cast<size_t>(count)};
}
}  // namespace

int cxDrawTextW(DeviceContext* dc, const char16_t* text, int length, TRect& r, uint32_t flags) {
  return dc->DrawTextW(std::u16string_view(text, static_cast<size_t>(std::max(0, length))), &r, flags);
}

bool cxGetTextExtentPoint32W(DeviceContext* dc, const char16_t* text, int length, TSize& size) {
  return dc->GetTextExtentPoint32W(std::u16string_view(text, static_cast<size_t>(std::max(0, length))), &size);
}

bool cxGetTextExtentExPointW(DeviceContext* dc, const char16_t* text, int length, int max_extent, int* fit, int* dx,
                             TSize& size) {
  return dc->GetTextExtentExPointW(std::u16string_view(text, static_cast<size_t>(std::max(0, length))), max_extent,
                                   fit, dx, &size);
}

TSize cxGetTabbedTextExtentW(DeviceContext* dc, const char16_t* text, int length, int tab_count, const int* tabs) {
  const std::u16string_view view(text, static_cast<size_t>(std::max(0, length)));
  const uint32_t extent = dc->GetTabbedTextExtentW(view, TabStops(tabs, tab_count));
  TSize size{static_cast<int32_t>(extent & 0xFFFF), static_cast<int32_t>(extent >> 16)};
  gui::TextMetric tm;
  dc->GetTextMetrics(&tm);
  if (int64_t{tm.tmMaxCharWidth} * length > 65535) {
    TRect r;
    dc->DrawTextW(view, &r, gui::DT_CALCRECT | gui::DT_NOPREFIX | gui::DT_EXPANDTABS | gui::DT_SINGLELINE);
    const int64_t wraps = (int64_t{r.Width()} - size.cx + 32768) / 65536;
    if (wraps > 0) size.cx = gui::SaturateToInt32(size.cx + wraps * 65536);
  }
  return size;
}

TSize cxTabbedTextOutW(DeviceContext* dc, int x, int y, const char16_t* text, int length, int tab_count,
                       const int* tabs, int tab_origin) {
  length = std::clamp(length, 0, kMaxTabbedTextOutLength);
  const uint32_t extent =
      dc->TabbedTextOutW(x, y, std::u16string_view(text, static_cast<size_t>(length)),
                         TabStops(tabs, tab_count), tab_origin);
  return {static_cast<int32_t>(extent & 0xFFFF), static_cast<int32_t>(extent >> 16)};
}

bool cxTextOutW(DeviceContext* dc, int x, int y, const char16_t* text, int length) {
  return dc->TextOutW(x, y, std::u16string_view(text, static_cast<size_t>(std::max(0, length))));
}

bool cxExtTextOutW(DeviceContext* dc, int x, int y, uint32_t options, const TRect* r, const char16_t* text,
                   int length, const int* dx) {
  return dc->ExtTextOutW(x, y, options, r, std::u16string_view(text, static_cast<size_t>(std::max(0, length))), dx);
}

// ---- layout ----

void GetTextRowExtent(DeviceContext* dc, const char16_t* text, int length, TSize& size, bool expand_tabs) {
  if (!expand_tabs) {
    cxGetTextExtentPoint32W(dc, text, length, size);
  } else if (length < kMaxTabbedTextOutLength) {
    size = cxGetTabbedTextExtentW(dc, text, length);
  } else {
    auto calc = [&](int n) {
      TRect r;
      cxDrawTextW(dc, text, n, r, gui::DT_CALCRECT | gui::DT_NOPREFIX | gui::DT_EXPANDTABS | gui::DT_SINGLELINE);
      return TSize{r.Width(), r.Height()};
    };
    size = calc(length);
    if (size.cx == 0 && length > kMaxTabbedTextOutLength) size = calc(kMaxTabbedTextOutLength);
  }
}

void CalcTextOutputSettings(DeviceContext* dc, uint32_t flags, TcxTextOutputSettings& s, double row_height_factor) {
  gui::TextMetric tm;
  dc->GetTextMetrics(&tm);  // the wide and the 8-bit metrics are one here
  s = TcxTextOutputSettings{};
  s.FontHeight = tm.tmHeight;
  s.ExternalLeadingFlag = (flags & CXTO_EXTERNALLEADING) != 0;
  s.ExternalLeading = s.ExternalLeadingFlag ? tm.tmExternalLeading : 0;
  s.RowHeight = static_cast<int32_t>(std::lround((s.FontHeight + s.ExternalLeading) * row_height_factor));
  s.EndEllipsis = (flags & CXTO_END_ELLIPSIS) != 0;
  if (s.EndEllipsis) {
    TSize dots;
    cxGetTextExtentPoint32W(dc, u"...", 3, dots);
    s.EllipsisWidth = dots.cx;
  }
  s.IsBold = tm.tmWeight >= gui::FW_BOLD;
  s.BreakChar = u' ';
  s.HorzAlignment = static_cast<uint8_t>(flags & 0x7);
  s.VertAlignment = static_cast<uint8_t>((flags >> 4) & 0x3);
  s.WordBreak = (flags & CXTO_WORDBREAK) != 0;
  s.SingleLine = (flags & CXTO_SINGLELINE) != 0;
  s.ExpandTabs = (flags & CXTO_EXPANDTABS) != 0;
  s.CharBreak = (flags & CXTO_CHARBREAK) != 0;
  s.SkipSpaces = (flags & CXTO_SKIPSPACES) != 0;
  s.NoClip = (flags & CXTO_NOCLIP) != 0;
  s.AutoIndents = (flags & CXTO_AUTOINDENTS) != 0;
  // Bars stand for text only when the font is lower than six device pixels.
  s.PatternedText = (flags & CXTO_PATTERNEDTEXT) != 0 && s.FontHeight < 6;
  s.PreventLeftExceed = (flags & CXTO_PREVENT_LEFT_EXCEED) != 0;
  s.PreventTopExceed = (flags & CXTO_PREVENT_TOP_EXCEED) != 0;
  // The system locale is English (United States): not a Far East one.
  s.FarEastLineBreak = (flags & CXTO_FAREASTLINEBREAK) != 0;
  s.CalcRowCount = (flags & CXTO_CALCROWCOUNT) != 0;
  s.CalcRect = (flags & CXTO_CALCRECT) != 0;
  s.MaxCharWidth = tm.tmMaxCharWidth;
  s.Charset = tm.tmCharSet;
  s.CodePage = CharsetToCodePage(tm.tmCharSet);
  s.PixelWidth = 1;  // no mapping modes: a device pixel is a logical unit
  s.HidePrefix = (flags & CXTO_HIDEPREFIX) != 0;
}

namespace {

inline bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
inline bool IsLineBreak(char16_t c) { return c == u'\r' || c == u'\n'; }

struct BrokenRow {
  int length;  // characters in the row
  int next;    // where the next row starts
  bool wrapped;
};

// The row breaker. One row from `start` of a text of n characters:
// 1. Chunks: with wrapping (bit 8 or a justified alignment, bit 9 clear)
//    and bit 20 clear, words; otherwise the text up to the next line
//    break. A word ends before a tab, space, line break or double-byte
//    character; a tab or space is a chunk of its own, and so is a
//    double-byte character (with the next one when that may not begin a
//    line).
// 2. After each chunk the row so far is measured. With wrapping, a row
//    wider than W ends before the chunk (a break by wrapping) when it holds
//    a chunk already and is not the end-ellipsis row; otherwise, when words
//    may be broken (bits 14, 17), it takes as many characters of the chunk
//    as fit (at least one), else the whole chunk (overflowing).
// 3. A line break right after a chunk ends the row and is consumed (CR LF
//    and LF CR as one).
// 4. After a break by wrapping: left (and justified), a blank at the break
//    is skipped; centre, a blank before it is not counted and one at it
//    skipped; right, a blank before it is not counted; with bit 25 the
//    spaces at the break are skipped.
// 5. Justifying the row: blanks at its end are not counted, those inside
//    are (BreakCount).
// A break by wrapping that would leave a row of nothing but blanks (right
// alignment keeps a blank at the break for the next row) drops them instead
// and lays the row out after them, so no blank row appears in a paragraph.
class RowBreaker {
 public:
  RowBreaker(DeviceContext* dc, const char16_t* text, int n, const TcxGetTextRowExtentProc& measure,
             const TcxTextOutputSettings& s)
      : dc_(dc), text_(text), n_(n), measure_(measure), s_(s) {
    const bool justified = s.HorzAlignment == 3 || s.HorzAlignment == 4;
    wrap_ = (s.WordBreak || justified) && !s.SingleLine;
    word_chunks_ = wrap_ && !s.CalcRect;
    char_break_ = s.CharBreak || s.FarEastLineBreak;
  }

  int Measure(int start, int length, TSize* size = nullptr) const {
    TSize sz;
    measure_(dc_, text_ + start, length, sz, s_.ExpandTabs);
    if (size != nullptr) *size = sz;
    return sz.cx;
  }

  // The row may start later than `start` when it began with blanks only
  // (see below): *row_start tells where.
  BrokenRow Break(int start, int width, bool ellipsis_row, int* row_start) const {
    int pos = start;
    bool has_chunk = false;
    *row_start = start;
    while (true) {
      if (pos >= n_) return {n_ - start, n_, false};
      const int chunk_end = word_chunks_ ? WordEnd(pos) : LineEnd(pos);
      if (wrap_ && chunk_end > pos && Measure(start, chunk_end - start) > width) {
        if (has_chunk && !ellipsis_row) {
          const BrokenRow row = AfterWrap(start, pos);
          if (!AllBlank(start, pos) || row.next >= n_) return row;
          // Nothing but blanks before the break: the row would show
          // nothing. They are dropped and the row starts after them.
          start = row.next;
          *row_start = start;
          pos = start;
          has_chunk = false;
          continue;
        }
        if (char_break_) {
          // The most characters of the chunk that fit, by halving.
          int lo = 1, hi = chunk_end - pos;
          while (lo < hi) {
            const int mid = lo + (hi - lo + 1) / 2;
            if (Measure(start, pos + mid - start) <= width) {
              lo = mid;
            } else {
              hi = mid - 1;
            }
          }
          return AfterWrap(start, pos + lo);
        }
      }
      pos = chunk_end;
      has_chunk = true;
      if (pos < n_ && IsLineBreak(text_[pos])) {
        int next = pos + 1;
        if (next < n_ && IsLineBreak(text_[next]) && text_[next] != text_[pos]) ++next;
        return {pos - start, next, false};
      }
    }
  }

  // Step 5 and the row's extent.
  void Finish(int start, BrokenRow& row, TcxTextRow& out) const {
    const bool justify = s_.HorzAlignment == 4 || (s_.HorzAlignment == 3 && row.wrapped);
    out.BreakCount = 0;
    if (justify) {
      while (row.length > 0 && IsBlank(text_[start + row.length - 1])) --row.length;
      for (int i = start; i < start + row.length; ++i) out.BreakCount += IsBlank(text_[i]) ? 1 : 0;
    }
    TSize size;
    Measure(start, row.length, &size);
    out.Text = text_ + start;
    out.TextLength = row.length;
    out.TextExtentX = size.cx;
    out.TextExtentY = size.cy;
    out.StartOffset = start;
  }

 private:
  int WordEnd(int pos) const {
    const char16_t c = text_[pos];
    if (IsBlank(c)) return pos + 1;
    if (IsLineBreak(c)) return pos;
    if (IsDoubleByteChar(c, s_.CodePage)) {
      return (pos + 1 < n_ && IsNoBeginLineChar(text_[pos + 1])) ? pos + 2 : pos + 1;
    }
    int e = pos;
    while (e < n_ && !IsBlank(text_[e]) && !IsLineBreak(text_[e]) && !IsDoubleByteChar(text_[e], s_.CodePage)) ++e;
    return e;
  }

  bool AllBlank(int from, int to) const {
    for (int i = from; i < to; ++i) {
      if (!IsBlank(text_[i])) return false;
    }
    return true;
  }

  int LineEnd(int pos) const {
    int e = pos;
    while (e < n_ && !IsLineBreak(text_[e])) ++e;
    return e;
  }

  // Step 4 for a break by wrapping at `at`.
  BrokenRow AfterWrap(int start, int at) const {
    BrokenRow row{at - start, at, true};
    const bool blank_before = at > start && IsBlank(text_[at - 1]);
    const bool blank_at = at < n_ && IsBlank(text_[at]);
    switch (s_.HorzAlignment) {
      case 1:  // centre
        if (blank_before) --row.length;
        if (blank_at) ++row.next;
        break;
      case 2:  // right
        if (blank_before) --row.length;
        break;
      default:  // left and justified
        if (blank_at) ++row.next;
        break;
    }
    if (s_.SkipSpaces) {
      while (row.next < n_ && text_[row.next] == u' ') ++row.next;
    }
    return row;
  }

  DeviceContext* dc_;
  const char16_t* text_;
  int n_;
  const TcxGetTextRowExtentProc& measure_;
  const TcxTextOutputSettings& s_;
  bool wrap_ = false;
  bool word_chunks_ = false;
  bool char_break_ = false;
};

}  // namespace

// The stop test after row k (U: the height used including it): with bit 9
// after the first row; when the vertical alignment is not top, or with
// bits 20 or 21, only at a positive row limit; otherwise at the row limit,
// or with bit 14 (bit 15 clear) when one more row would not fit whole, or
// else when U reaches the rectangle's height (the last row may be cut).
// The row where it fires is the end-ellipsis row when bit 11 is set, bits
// 15, 20 and 21 are clear and the alignment is not justified.
bool LayoutTextRows(DeviceContext* dc, const char16_t* text, int length, const TcxGetTextRowExtentProc& measure,
                    int row_limit, int& row_count, TcxTextRows& rows, const TcxTextOutputSettings& s,
                    const TRect& r) {
  row_count = 0;
  rows.Reset(0);
  length = std::max(0, length);
  const int width = r.Width();
  const int height = r.Height();
  RowBreaker breaker(dc, text, length, measure, s);
  if (s.SingleLine && s.CalcRect) {
    rows.Reset(1);
    BrokenRow whole{length, length, false};
    breaker.Finish(0, whole, rows[0]);
    row_count = 1;
    return true;
  }
  const bool justified = s.HorzAlignment == 3 || s.HorzAlignment == 4;
  const bool marks_ellipsis = s.EndEllipsis && !s.NoClip && !s.CalcRect && !s.CalcRowCount && !justified;
  auto fires = [&](int count, int64_t used) {
    if (s.SingleLine) return true;
    const bool at_limit = row_limit > 0 && count >= row_limit;
    if (s.VertAlignment != 0 || s.CalcRect || s.CalcRowCount) return at_limit;
    if (at_limit) return true;
    if (s.CharBreak && !s.NoClip) return used + s.RowHeight > height;
    return used >= height;
  };
  int pos = 0;
  int64_t used = 0;
  while (pos < length) {
    const int64_t next_used = used + s.RowHeight;
    const bool stop = fires(row_count + 1, next_used);
    int row_start = pos;
    BrokenRow row = breaker.Break(pos, width, stop && marks_ellipsis, &row_start);
    rows.Reset(row_count + 1);
    breaker.Finish(row_start, row, rows[row_count]);
    ++row_count;
    used = next_used;
    pos = row.next;
    if (stop) break;
  }
  if (s.CalcRect || s.CalcRowCount) return true;
  if (s.SingleLine) return row_count == 0 || rows[0].TextExtentX <= width;
  return pos >= length;
}

void DistributeTextRows(DeviceContext*, const TRect& r, const TcxTextOutputSettings& s, int row_count,
                        TcxTextRows& rows) {
  if (row_count <= 0) return;
  const int64_t width = int64_t{r.Right} - r.Left;
  const int64_t height = int64_t{r.Bottom} - r.Top;
  const int64_t block = int64_t{row_count} * s.RowHeight;
  int64_t y = r.Top;
  switch (s.VertAlignment) {
    case 1: y = r.Top + (height - block) / 2; break;
    case 2: y = int64_t{r.Bottom} - block + s.ExternalLeading; break;
    default: break;
  }
  if (s.PreventTopExceed) y = std::max<int64_t>(y, r.Top);
  int64_t gap = 0, extra = 0;
  if (s.VertAlignment == 3 && row_count > 1 && height > block) {
    gap = (height - block) / (row_count - 1);
    extra = (height - block) % (row_count - 1);
  }
  for (int i = 0; i < row_count; ++i) {
    TcxTextRow& row = rows[i];
    int64_t x = r.Left;
    if (s.HorzAlignment == 1) {
      x = r.Left + (width - row.TextExtentX) / 2;
    } else if (s.HorzAlignment == 2) {
      x = int64_t{r.Right} - row.TextExtentX;
    }
    if (s.PreventLeftExceed) x = std::max<int64_t>(x, r.Left);
    row.TextOriginX = gui::SaturateToInt32(x);
    row.TextOriginY = gui::SaturateToInt32(y + int64_t{i} * s.RowHeight + i * gap + std::min<int64_t>(i, extra));
  }
}

void GetTextOutputRect(const TRect& r, const TcxTextOutputSettings& s, int left_count, TRect& result,
                       int right_count) {
  result = r;
  if (s.AutoIndents) result = gui::InflateRect(result, -2 * s.PixelWidth, -2 * s.PixelWidth);
  result.Left = gui::SaturateToInt32(int64_t{result.Left} + int64_t{s.PixelWidth} * left_count);
  result.Right = gui::SaturateToInt32(int64_t{result.Right} - int64_t{s.PixelWidth} * right_count);
}

void GetTextOutputBounds(const TRect& r, const TcxTextOutputSettings& s, int left_count, TRect& result,
                         int right_count) {
  result = r;
  result.Left = gui::SaturateToInt32(int64_t{result.Left} - int64_t{s.PixelWidth} * left_count);
  result.Right = gui::SaturateToInt32(int64_t{result.Right} + int64_t{s.PixelWidth} * right_count);
  if (s.AutoIndents) result = gui::InflateRect(result, 2 * s.PixelWidth, 2 * s.PixelWidth);
}

// ---- output ----

namespace {

bool IsRealColor(TColor c) { return c != gui::clNone && c != gui::clDefault; }

constexpr uint8_t kCheckerRows[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
constexpr uint8_t kSolidRows[8] = {0, 0, 0, 0, 0, 0, 0, 0};
gui::HBRUSH* checker_brush = nullptr;
gui::HBRUSH* solid_brush = nullptr;
platform::UnitCounter text_drawing_unit_counter;

gui::HBRUSH PatternBrush(bool bold) {
  gui::HBRUSH*& slot = bold ? solid_brush : checker_brush;
  if (slot == nullptr) slot = new gui::HBRUSH(gui::CreateMonoPatternBrush(bold ? kSolidRows : kCheckerRows));
  return *slot;
}

// A bar standing for a row: the pattern's 0 bits in the text colour, its 1
// bits leaving the background.
void DrawBar(DeviceContext* dc, const TRect& bar, bool bold) {
  dc->SaveDC();
  const COLORREF text = dc->GetTextColor();
  dc->SelectObject(PatternBrush(bold));
  dc->SetBkColor(0xFFFFFF);
  dc->SetTextColor(0);
  dc->PatBlt(bar.Left, bar.Top, bar.Width(), bar.Height(), 0x00A000C9);  // pattern and destination
  dc->SetBkColor(0);
  dc->SetTextColor(text);
  dc->PatBlt(bar.Left, bar.Top, bar.Width(), bar.Height(), 0x00FA0089);  // pattern or destination
  dc->RestoreDC(-1);
}

void DrawRowText(DeviceContext* dc, const TcxTextOutputSettings& s, const TcxTextRow& row, int length) {
  if (s.ExpandTabs) {
    cxTabbedTextOutW(dc, row.TextOriginX, row.TextOriginY, row.Text, length, 0, nullptr, row.TextOriginX);
  } else {
    cxTextOutW(dc, row.TextOriginX, row.TextOriginY, row.Text, length);
  }
}

void DrawEllipsis(DeviceContext* dc, const TRect& r, const TcxTextOutputSettings& s, int x, int y) {
  if (x < r.Left || x >= r.Right) return;
  const bool clip = !s.NoClip && int64_t{x} + s.EllipsisWidth > r.Right;
  cxExtTextOutW(dc, x, y, clip ? uint32_t{gui::ETO_CLIPPED} : 0u, &r, u"...", 3);
}

}  // namespace

// For each row with characters that is visible:
// 1. with bit 12 a bar stands for it; 2. the last row gets the end
// ellipsis (bit 11) when it is wider than r or text was left over; 3. a
// justified row without the ellipsis spreads r's spare width over its
// counted blanks; 4. unless bit 15 the row is clipped to r; 5. the
// ellipsis row keeps the characters that fit r's width less the
// ellipsis's (at least one when left-aligned); 6. the selected part is
// filled with the selection colour and drawn in the selected-text colour,
// then kept out of the clip; 7. the row is drawn, then the ellipsis right
// after it (when that point lies in r; clipped unless bit 15 when it would
// pass r's right edge). An empty last row with bit 11 and text left over
// draws the ellipsis alone.
void OutputTextRows(DeviceContext* dc, const TRect& r, const TcxTextOutputSettings& s, bool more_text,
                    TColor selected_text_color, TColor selection_color, int selection_length, int selection_start,
                    int row_count, const TcxTextRows& rows) {
  const int old_mode = dc->SetBkMode(gui::TRANSPARENT);
  gui::HBRUSH selection_brush;
  if (selection_length >= 1 && IsRealColor(selection_color)) {
    selection_brush = gui::CreateSolidBrush(gui::ColorToRGB(selection_color));
  }
  const bool selected_color_real = IsRealColor(selected_text_color);
  const int64_t width = int64_t{r.Right} - r.Left;
  for (int i = 0; i < row_count; ++i) {
    TcxTextRow row = rows[i];
    const bool last = i == row_count - 1;
    if (row.TextLength == 0) {
      if (last && s.EndEllipsis && more_text) DrawEllipsis(dc, r, s, row.TextOriginX, row.TextOriginY);
      continue;
    }
    const TRect box = gui::Bounds(row.TextOriginX, row.TextOriginY, row.TextExtentX, s.RowHeight);
    if (!dc->RectVisible(box)) continue;
    if (s.PatternedText) {
      DrawBar(dc, gui::Bounds(row.TextOriginX, row.TextOriginY, row.TextExtentX, s.FontHeight), s.IsBold);
      continue;
    }
    const bool ellipsis = s.EndEllipsis && last && (row.TextExtentX > width || more_text);
    const bool justify = (s.HorzAlignment == 3 || s.HorzAlignment == 4) && !ellipsis;
    if (justify && width - row.TextExtentX > 0 && row.BreakCount > 0) {
      dc->SetTextJustification(static_cast<int32_t>(width - row.TextExtentX), row.BreakCount);
    }
    dc->SaveDC();
    if (!s.NoClip && (row.TextExtentX > width || row.TextOriginY < r.Top || box.Bottom > r.Bottom)) {
      dc->IntersectClipRect(r.Left, std::max(row.TextOriginY, r.Top), r.Right, std::min(box.Bottom, r.Bottom));
    }
    if (ellipsis) {
      const int room = static_cast<int>(std::max<int64_t>(0, width - s.EllipsisWidth));
      int fit = 0;
      TSize size;
      cxGetTextExtentExPointW(dc, row.Text, row.TextLength, room, &fit, nullptr, size);
      if (s.HorzAlignment == 0) fit = std::max(fit, 1);
      row.TextLength = std::min(fit, row.TextLength);
      TSize measured;
      GetTextRowExtent(dc, row.Text, row.TextLength, measured, s.ExpandTabs);
      row.TextExtentX = measured.cx;
    }
    bool ellipsis_drawn = false;
    const int sel_begin = std::max(selection_start, row.StartOffset);
    const int sel_end = std::min(selection_start + selection_length, row.StartOffset + row.TextLength);
    if (selection_length >= 1 && sel_begin < sel_end) {
      std::vector<int> dx(static_cast<size_t>(row.TextLength));
      TSize size;
      cxGetTextExtentExPointW(dc, row.Text, row.TextLength, 0, nullptr, dx.data(), size);
      const int a = sel_begin - row.StartOffset;
      const int b = sel_end - row.StartOffset;
      int x1 = a > 0 ? dx[static_cast<size_t>(a - 1)] : 0;
      int x2 = b > 0 ? dx[static_cast<size_t>(b - 1)] : 0;
      if (IsFarEastCharsetText(s.Charset, std::u16string_view(row.Text, static_cast<size_t>(row.TextLength)))) {
        const int w = row.TextExtentX;
        std::tie(x1, x2) = std::make_pair(w - x2, w - x1);
      }
      if (x1 < x2) {
        const TRect part{row.TextOriginX + x1, row.TextOriginY, row.TextOriginX + x2, box.Bottom};
        dc->SaveDC();
        dc->IntersectClipRect(part.Left, part.Top, part.Right, part.Bottom);
        if (selection_brush) dc->FillRect(part, selection_brush);
        if (selected_color_real) dc->SetTextColor(gui::ColorToRGB(selected_text_color));
        DrawRowText(dc, s, row, row.TextLength);
        dc->RestoreDC(-1);  // the clip and the text colour as they were
        if (ellipsis && b == row.TextLength) {
          const COLORREF old_color = dc->GetTextColor();
          if (selected_color_real) dc->SetTextColor(gui::ColorToRGB(selected_text_color));
          DrawEllipsis(dc, r, s, row.TextOriginX + row.TextExtentX, row.TextOriginY);
          dc->SetTextColor(old_color);
          ellipsis_drawn = true;
        }
        dc->ExcludeClipRect(part.Left, part.Top, part.Right, part.Bottom);
      }
    }
    DrawRowText(dc, s, row, row.TextLength);
    if (ellipsis && !ellipsis_drawn) DrawEllipsis(dc, r, s, row.TextOriginX + row.TextExtentX, row.TextOriginY);
    dc->RestoreDC(-1);
    if (justify) dc->SetTextJustification(0, 0);
  }
  dc->SetBkMode(old_mode == 0 ? gui::OPAQUE : old_mode);
}

int DrawMultilineText(DeviceContext* dc, std::u16string_view text, TRect& r, uint32_t flags,
                      const TcxMultilineTextParams& params) {
  const COLORREF saved_color = dc->GetTextColor();
  if (params.TextColor != gui::clDefault) dc->SetTextColor(gui::ColorToRGB(params.TextColor));
  TcxTextOutputSettings s;
  CalcTextOutputSettings(dc, flags, s, params.RowHeightFactor);
  std::u16string stripped;
  if (s.HidePrefix) {
    stripped = RemoveAccelChars(text);
    text = stripped;
  }
  const TcxGetTextRowExtentProc measure = params.Measure ? params.Measure : TcxGetTextRowExtentProc(GetTextRowExtent);
  TRect out;
  GetTextOutputRect(r, s, params.LeftMargin, out, params.RightMargin);
  TcxTextRows rows;
  int count = 0;
  const int length = static_cast<int>(std::min<size_t>(text.size(), INT32_MAX));
  if (s.CalcRect) {
    if (out.Width() > 0) {
      LayoutTextRows(dc, text.data(), length, measure, params.RowLimit, count, rows, s, out);
      int widest = 0;
      for (int i = 0; i < count; ++i) widest = std::max(widest, rows[i].TextExtentX);
      out.Right = gui::SaturateToInt32(int64_t{out.Left} + widest);
      if (!s.SingleLine) LayoutTextRows(dc, text.data(), length, measure, params.RowLimit, count, rows, s, out);
      DistributeTextRows(dc, out, s, count, rows);
      if (count > 0) out.Bottom = gui::SaturateToInt32(int64_t{rows[count - 1].TextOriginY} + s.FontHeight);
      GetTextOutputBounds(out, s, params.LeftMargin, r, params.RightMargin);
    }
  } else if (out.Width() > 0 && out.Height() > 0) {
    int sel_start = params.SelectionStart;
    int sel_length = params.SelectionLength;
    if (sel_start < 0 || sel_start >= length || sel_length < 0) {
      sel_length = 0;
    } else {
      sel_length = static_cast<int>(std::min<int64_t>(sel_length, int64_t{length} - sel_start));
    }
    const bool fits = LayoutTextRows(dc, text.data(), length, measure, params.RowLimit, count, rows, s, out);
    DistributeTextRows(dc, out, s, count, rows);
    OutputTextRows(dc, out, s, !fits, params.SelectedTextColor, params.SelectionColor, sel_length, sel_start, count,
                   rows);
  }
  dc->SetTextColor(saved_color);
  return count;
}

void StartTextDrawingUnit() {
  if (text_drawing_unit_counter.Start()) {
    PatternBrush(false);
    PatternBrush(true);
  }
}

void StopTextDrawingUnit() {
  if (!text_drawing_unit_counter.Stop()) return;
  delete checker_brush;
  checker_brush = nullptr;
  delete solid_brush;
  solid_brush = nullptr;
}

}  // namespace ui::core
