// Text output of the device context.
//
// DrawText layout rules:
// - Lines: with DT_SINGLELINE the text is one line (CR and LF shown as
//   spaces); otherwise it splits at CR LF, LF or CR, and with DT_WORDBREAK
//   each paragraph breaks between words (a word being a run of non-blanks
//   with its trailing blanks) so that a line fits the rectangle's width. A
//   word wider than the width stands alone on its line, unless
//   DT_EDITCONTROL is set, which breaks it between characters (at least one
//   per line).
// - Prefix: unless DT_NOPREFIX, "&" is removed and underlines the next
//   character, "&&" shows one "&".
// - Tabs: with DT_EXPANDTABS a tab advances to the next multiple of eight
//   average character widths from the line's start.
// - Ellipsis: a line wider than the rectangle ends in "..." with
//   DT_END_ELLIPSIS; with DT_PATH_ELLIPSIS the text before the last "\" is
//   shortened to "..." instead (falling back to the end form).
// - Line height is the font's height (plus external leading with
//   DT_EXTERNALLEADING). Lines align left, centred (DT_CENTER; half the
//   spare width, rounded toward zero) or right. Only a single line aligns
//   vertically: DT_VCENTER (half the spare height) or DT_BOTTOM.
// - DT_CALCRECT draws nothing and sets Right to Left + the widest line and
//   Bottom to Top + the height of all lines.
// - The text is clipped to the rectangle unless DT_NOCLIP; with
//   DT_EDITCONTROL a last line that would show only in part is left out.
// - In OPAQUE background mode each line's box is first filled with the
//   background colour.
// - An empty text draws nothing and returns 0 (DT_CALCRECT collapses the
//   rectangle to its top-left corner).
// - Returns the height of the text; with DT_VCENTER or DT_BOTTOM on a
//   single line, the distance from the rectangle's top to the text's bottom.
// The same rules serve 8-bit text (DrawText) and wide text (DrawTextW);
// only measuring and drawing a run differ (see device_context.h).
//
// On a surface that is not opaque, text is painted by Qt on an opaque copy
// of the pixels it may touch; then the pixels that changed take the
// surface's rules (alpha 0 on an alpha surface, black or white on a
// monochrome one) and the others get their own fourth byte back.
#include <QGlyphRun>
#include <QTransform>

#include <algorithm>

#include "platform/gui/device_context.h"
#include "platform/gui/text_convert.h"

namespace platform::gui {

namespace {
QString ToQ(std::string_view s) { return ToQString(s); }
QString ToQ(std::u16string_view s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

// Offsets of each UTF-16 unit of `text` from its start, and the whole width
// in offsets[n]: the characters' widths plus justification extra on spaces
// (`extra` pixels over `count` breaks from break number `first_break`).
void WideOffsets(const FontObject& font, std::u16string_view text, const int32_t* dx, int32_t extra, int32_t count,
                 std::vector<int32_t>& offsets) {
  const size_t n = text.size();
  offsets.resize(n + 1);
  int32_t x = 0;
  int32_t breaks = 0;
  for (size_t i = 0; i < n; ++i) {
    offsets[i] = x;
    if (dx != nullptr) {
      x += dx[i];
      continue;
    }
    x += font.CharWidth(text[i], i + 1 < n ? text[i + 1] : 0);
    if (text[i] == u' ' && count > 0 && breaks < count) {
      x += extra / count + (breaks < extra % count ? 1 : 0);
      ++breaks;
    }
  }
  offsets[n] = x;
}
}  // namespace

// Guards Qt's painting of text on a surface that is not opaque (see above).
class AlphaTextGuard {
 public:
  AlphaTextGuard(DeviceContext& dc, QRect area) : dc_(dc) {
    if (!dc.Drawable() || dc.kind_ == SurfaceKind::kOpaque) return;
    area_ = area.intersected(dc.surface_->rect());
    if (area_.isEmpty()) return;
    dc.EndPainter();
    saved_ = dc.surface_->copy(area_);
    for (int y = area_.top(); y <= area_.bottom(); ++y) {
      auto* row = reinterpret_cast<uint32_t*>(dc.surface_->scanLine(y));
      for (int x = area_.left(); x <= area_.right(); ++x) row[x] |= 0xFF000000u;
    }
  }
  ~AlphaTextGuard() {
    if (area_.isEmpty()) return;
    dc_.EndPainter();
    for (int y = area_.top(); y <= area_.bottom(); ++y) {
      auto* row = reinterpret_cast<uint32_t*>(dc_.surface_->scanLine(y));
      const auto* old = reinterpret_cast<const uint32_t*>(saved_.constScanLine(y - area_.top()));
      for (int x = area_.left(); x <= area_.right(); ++x) {
        const uint32_t before = old[x - area_.left()];
        if ((row[x] & 0x00FFFFFFu) == (before & 0x00FFFFFFu)) {
          row[x] = before;
        } else if (dc_.kind_ == SurfaceKind::kAlpha) {
          row[x] &= 0x00FFFFFFu;
        } else {
          row[x] = dc_.Store(row[x]);
        }
      }
    }
  }
  AlphaTextGuard(const AlphaTextGuard&) = delete;
  AlphaTextGuard& operator=(const AlphaTextGuard&) = delete;

 private:
  DeviceContext& dc_;
  QRect area_;
  QImage saved_;
};

template <typename Str>
struct TextLine {
  Str text;
  int prefix = -1;  // index in text of the underlined character, or -1
};

template <typename Str>
class TextDrawer {
 public:
  using View = std::basic_string_view<typename Str::value_type>;
  using Char = typename Str::value_type;
  static constexpr bool kWide = sizeof(Char) == 2;

  TextDrawer(DeviceContext& dc, uint32_t format)
      : dc_(dc), font_(*dc.state_.font), fm_(font_.Metrics()), format_(format) {
    tab_ = std::max(1, fm_.averageCharWidth()) * 8;
  }

  // The width of a run without tabs.
  int RunWidth(View s) const {
    if (s.empty()) return 0;
    if constexpr (kWide) {
      int w = 0;
      for (size_t i = 0; i < s.size(); ++i) w += font_.CharWidth(s[i], i + 1 < s.size() ? s[i + 1] : 0);
      return w;
    } else {
      return font_.Advance(s);
    }
  }

  int Width(View s) const {
    if (s.empty()) return 0;
    if (!(format_ & DT_EXPANDTABS) || s.find(Char('\t')) == View::npos) return RunWidth(s);
    int x = 0;
    size_t start = 0;
    while (true) {
      const size_t tab = s.find(Char('\t'), start);
      x += RunWidth(s.substr(start, tab == View::npos ? View::npos : tab - start));
      if (tab == View::npos) break;
      x = (x / tab_ + 1) * tab_;
      start = tab + 1;
    }
    return x;
  }

  int LineHeight() const {
    int h = fm_.ascent() + fm_.descent();
    if (format_ & DT_EXTERNALLEADING) h += std::max(0, fm_.leading());
    return h;
  }

  std::vector<TextLine<Str>> Layout(View text, int width) const {
    std::vector<Str> paragraphs;
    if (format_ & DT_SINGLELINE) {
      Str one(text);
      std::replace(one.begin(), one.end(), Char('\r'), Char(' '));
      std::replace(one.begin(), one.end(), Char('\n'), Char(' '));
      paragraphs.push_back(std::move(one));
    } else {
      static constexpr Char kBreaks[] = {Char('\r'), Char('\n'), Char(0)};
      size_t start = 0;
      while (true) {
        const size_t end = text.find_first_of(kBreaks, start);
        paragraphs.emplace_back(text.substr(start, end == View::npos ? View::npos : end - start));
        if (end == View::npos) break;
        start = end + 1;
        if (text[end] == Char('\r') && start < text.size() && text[start] == Char('\n')) ++start;
        if (start >= text.size()) break;
      }
    }
    std::vector<TextLine<Str>> lines;
    for (const Str& paragraph : paragraphs) {
      TextLine<Str> whole = StripPrefix(paragraph);
      if ((format_ & DT_WORDBREAK) && !(format_ & DT_SINGLELINE)) {
        Wrap(whole, width, lines);
      } else {
        lines.push_back(std::move(whole));
      }
    }
    if (format_ & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS)) {
      for (TextLine<Str>& line : lines) Ellipsis(line, width);
    }
    return lines;
  }

  // Draws one line with its top-left at logical (x, y).
  void DrawLine(int64_t x, int64_t y, const TextLine<Str>& line, const std::optional<TRect>& clip) {
    if (!dc_.Drawable() || line.text.empty()) return;
    const DeviceContext::DeviceOffset o = dc_.Offset64();
    const int32_t dx = ClampCoord(x + o.X);
    const int32_t dy = ClampCoord(y + o.Y);
    const int line_width = Width(line.text);
    AlphaTextGuard guard(dc_, GuardArea(dx, dy, line_width));
    QPainter& p = Prepare(clip);
    if (dc_.state_.bk_mode == OPAQUE) {
      p.fillRect(QRect(dx, dy, line_width, LineHeight()), QColor::fromRgb(ColorToPixel(dc_.state_.bk_color)));
    }
    if (!(format_ & DT_EXPANDTABS) || line.text.find(Char('\t')) == Str::npos) {
      Run(p, dx, dy, line.text);
    } else {
      int32_t cx = 0;
      size_t start = 0;
      while (true) {
        const size_t tab = line.text.find(Char('\t'), start);
        const Str part = line.text.substr(start, tab == Str::npos ? Str::npos : tab - start);
        Run(p, dx + cx, dy, part);
        cx += RunWidth(part);
        if (tab == Str::npos) break;
        cx = (cx / tab_ + 1) * tab_;
        start = tab + 1;
      }
    }
    if (line.prefix >= 0 && line.prefix < static_cast<int>(line.text.size())) {
      const View v(line.text);
      const int before = Width(v.substr(0, static_cast<size_t>(line.prefix)));
      const int w = Width(v.substr(static_cast<size_t>(line.prefix), 1));
      const int uy = dy + fm_.ascent() + 1;
      p.fillRect(QRect(dx + before, uy, w, 1), QColor::fromRgb(ColorToPixel(dc_.state_.text_color)));
    }
  }

  // The device pixels a line may touch: its box, widened for overhangs;
  // the whole image when the text is rotated.
  QRect GuardArea(int32_t dx, int32_t dy, int width) const {
    if (dc_.kind_ == SurfaceKind::kOpaque || !dc_.Drawable()) return {};
    if (font_.Log().escapement != 0) return dc_.surface_->rect();
    const int h = LineHeight();
    return QRect(dx - h, dy - 1, width + 2 * h, h + 2);
  }

  // Draws text at device (dx, dy) (top-left of its cell), rotated by the
  // font's escapement.
  void Run(QPainter& p, int32_t dx, int32_t dy, View text) {
    if (text.empty()) return;
    const int escapement = font_.Log().escapement;
    if (escapement == 0) {
      DrawAt(p, dx, dy + fm_.ascent(), text);
      return;
    }
    p.save();
    p.translate(dx, dy);
    p.rotate(-escapement / 10.0);
    DrawAt(p, 0, fm_.ascent(), text);
    p.restore();
  }

  void DrawAt(QPainter& p, int32_t x, int32_t baseline, View text) {
    if constexpr (kWide) {
      std::vector<int32_t> offsets;
      WideOffsets(font_, text, nullptr, 0, 0, offsets);
      DrawPositioned(p, font_, x, baseline, text, offsets);
    } else {
      p.drawText(QPoint(x, baseline), ToQ(text));
    }
  }

  // The open painter with font, colour and the clip (the context's, cut
  // by `clip` in logical coordinates when given).
  QPainter& Prepare(const std::optional<TRect>& clip) {
    QPainter& p = dc_.Painter();
    if (dc_.painter_font_.get() != &font_) {
      p.setFont(font_.Font());
      dc_.painter_font_ = dc_.state_.font;
    }
    if (dc_.painter_color_ != dc_.state_.text_color) {
      p.setPen(QColor::fromRgb(ColorToPixel(dc_.state_.text_color)));
      dc_.painter_color_ = dc_.state_.text_color;
    }
    dc_.ClippedPainter(clip);
    return p;
  }

  // Draws each UTF-16 unit of `text` at x + offsets[i] on the baseline:
  // as one glyph run when the font has every character, else character by
  // character (so Qt's fallback fonts can draw the missing ones).
  static void DrawPositioned(QPainter& p, const FontObject& font, int32_t x, int32_t baseline,
                             std::u16string_view text, const std::vector<int32_t>& offsets) {
    const QString q = ToQ(text);
    const QRawFont& raw = font.RawFont();
    QList<quint32> glyphs = raw.isValid() ? raw.glyphIndexesForString(q) : QList<quint32>();
    // One glyph per code point: the positions of the code points' first units.
    QList<QPointF> positions;
    bool complete = raw.isValid();
    for (size_t i = 0; i < text.size() && complete; ++i) {
      if (QChar::isLowSurrogate(text[i])) continue;
      positions.append(QPointF(offsets[i], 0));
    }
    if (complete && glyphs.size() == positions.size()) {
      for (quint32 g : glyphs) {
        if (g == 0) complete = false;
      }
    } else {
      complete = false;
    }
    if (complete) {
      QGlyphRun run;
      run.setRawFont(raw);
      run.setGlyphIndexes(glyphs);
      run.setPositions(positions);
      run.setUnderline(font.Log().underline != 0);
      run.setStrikeOut(font.Log().strike_out != 0);
      p.drawGlyphRun(QPointF(x, baseline), run);
      return;
    }
    for (size_t i = 0; i < text.size(); ++i) {
      if (QChar::isLowSurrogate(text[i])) continue;
      const size_t len = (QChar::isHighSurrogate(text[i]) && i + 1 < text.size()) ? 2 : 1;
      p.drawText(QPoint(x + offsets[i], baseline), ToQ(text.substr(i, len)));
    }
  }

 private:
  TextLine<Str> StripPrefix(const Str& s) const {
    TextLine<Str> line;
    if (format_ & DT_NOPREFIX) {
      line.text = s;
      return line;
    }
    line.text.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == Char('&') && i + 1 < s.size()) {
        ++i;
        if (s[i] != Char('&')) line.prefix = static_cast<int>(line.text.size());
      } else if (s[i] == Char('&')) {
        continue;  // a trailing "&" shows nothing
      }
      line.text.push_back(s[i]);
    }
    return line;
  }

  static bool Blank(Char c) { return c == Char(' ') || c == Char('\t'); }

  void Wrap(const TextLine<Str>& whole, int width, std::vector<TextLine<Str>>& out) const {
    const View s = whole.text;
    const size_t n = s.size();
    if (n == 0) {
      out.push_back(whole);
      return;
    }
    // The end of the word starting at `from` (blanks before it belong to it).
    auto word_end_from = [&](size_t from) {
      size_t e = from;
      while (e < n && Blank(s[e])) ++e;
      while (e < n && !Blank(s[e])) ++e;
      return e;
    };
    auto skip_blanks = [&](size_t from) {
      while (from < n && Blank(s[from])) ++from;
      return from;
    };
    size_t pos = 0;
    while (pos < n) {
      size_t line_end = pos;
      size_t next = pos;
      for (size_t scan = pos; scan < n;) {
        const size_t word_end = word_end_from(scan);
        if (Width(s.substr(pos, word_end - pos)) > width) break;
        line_end = word_end;
        next = skip_blanks(word_end);
        scan = next;
      }
      if (line_end == pos) {  // the first word alone is wider than the line
        const size_t word_end = word_end_from(pos);
        if (format_ & DT_EDITCONTROL) {
          size_t cut = pos + 1;
          while (cut < word_end && Width(s.substr(pos, cut + 1 - pos)) <= width) ++cut;
          line_end = cut;
          next = cut >= word_end ? skip_blanks(cut) : cut;
        } else {
          line_end = word_end;
          next = skip_blanks(word_end);
        }
      }
      TextLine<Str> line;
      line.text = Str(s.substr(pos, line_end - pos));
      if (whole.prefix >= static_cast<int>(pos) && whole.prefix < static_cast<int>(line_end)) {
        line.prefix = whole.prefix - static_cast<int>(pos);
      }
      out.push_back(std::move(line));
      pos = next;
    }
  }

  void Ellipsis(TextLine<Str>& line, int width) const {
    if (Width(line.text) <= width) return;
    static const Str kDots = {Char('.'), Char('.'), Char('.')};
    if (format_ & DT_PATH_ELLIPSIS) {
      static constexpr Char kSlashes[] = {Char('\\'), Char('/'), Char(0)};
      const size_t slash = line.text.find_last_of(kSlashes);
      if (slash != Str::npos && slash > 0) {
        const Str tail = line.text.substr(slash);
        for (size_t keep = slash; keep-- > 0;) {
          Str candidate = line.text.substr(0, keep) + kDots + tail;
          if (Width(candidate) <= width || keep == 0) {
            line.text = std::move(candidate);
            line.prefix = line.prefix < static_cast<int>(keep) ? line.prefix : -1;
            if (Width(line.text) <= width) return;
            break;
          }
        }
      }
    }
    size_t keep = line.text.size();
    while (keep > 0 && Width(line.text.substr(0, keep) + kDots) > width) --keep;
    line.text = line.text.substr(0, keep) + kDots;
    if (line.prefix >= static_cast<int>(keep)) line.prefix = -1;
  }

  DeviceContext& dc_;
  const FontObject& font_;
  const QFontMetrics& fm_;
  uint32_t format_;
  int tab_ = 8;
};

template <typename Str>
int DrawTextImpl(DeviceContext& dc, std::basic_string_view<typename Str::value_type> text, TRect* r,
                 uint32_t format) {
  if (text.empty()) {  // nothing to lay out: no height, and a measured rectangle collapses
    if (format & DT_CALCRECT) *r = {r->Left, r->Top, r->Left, r->Top};
    return 0;
  }
  TextDrawer<Str> drawer(dc, format);
  const int width = r->Width();
  const std::vector<TextLine<Str>> lines = drawer.Layout(text, width);
  const int line_height = drawer.LineHeight();
  const int total = SaturateToInt32(int64_t{line_height} * static_cast<int64_t>(lines.size()));
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (const TextLine<Str>& line : lines) widest = std::max(widest, drawer.Width(line.text));
    r->Right = SaturateToInt32(int64_t{r->Left} + widest);
    r->Bottom = SaturateToInt32(int64_t{r->Top} + total);
    return total;
  }
  // Positions in 64 bits: any rectangle is valid.
  int64_t y = r->Top;
  const bool single = (format & DT_SINGLELINE) != 0;
  if (single && (format & DT_VCENTER)) {
    y = r->Top + (int64_t{r->Bottom} - r->Top - line_height) / 2;
  } else if (single && (format & DT_BOTTOM)) {
    y = int64_t{r->Bottom} - line_height;
  }
  std::optional<TRect> clip;
  if (!(format & DT_NOCLIP)) clip = *r;
  int64_t line_top = y;
  for (size_t i = 0; i < lines.size(); ++i, line_top += line_height) {
    if ((format & DT_EDITCONTROL) && i > 0 && line_top + line_height > r->Bottom) break;
    const int w = drawer.Width(lines[i].text);
    int64_t x = r->Left;
    if (format & DT_CENTER) {
      x = r->Left + (int64_t{r->Right} - r->Left - w) / 2;
    } else if (format & DT_RIGHT) {
      x = int64_t{r->Right} - w;
    }
    drawer.DrawLine(x, line_top, lines[i], clip);
  }
  if (single && (format & (DT_VCENTER | DT_BOTTOM))) return SaturateToInt32(y + line_height - r->Top);
  return total;
}

int DeviceContext::DrawText(std::string_view text, TRect* r, uint32_t format) {
  return DrawTextImpl<std::string>(*this, text, r, format);
}

int DeviceContext::DrawTextW(std::u16string_view text, TRect* r, uint32_t format) {
  return DrawTextImpl<std::u16string>(*this, text, r, format);
}

bool DeviceContext::ExtTextOut(int32_t x, int32_t y, uint32_t options, const TRect* r, std::string_view text) {
  if (!Drawable()) return true;
  TextDrawer<std::string> drawer(*this, DT_NOPREFIX | DT_SINGLELINE);
  std::optional<TRect> clip;
  if (r != nullptr && (options & ETO_CLIPPED)) clip = *r;
  if (r != nullptr && (options & ETO_OPAQUE)) {
    if (kind_ == SurfaceKind::kOpaque) {
      QPainter& p = drawer.Prepare(std::nullopt);
      const TRect d = ToDevice(*r);
      p.fillRect(QRect(d.Left, d.Top, d.Width(), d.Height()), QColor::fromRgb(ColorToPixel(state_.bk_color)));
    } else {
      FillRect(*r, CreateSolidBrush(state_.bk_color));
    }
  }
  TextLine<std::string> line;
  line.text = std::string(text);
  drawer.DrawLine(x, y, line, clip);
  return true;
}

namespace {
// Tab stops of TabbedTextOut: the position of the stop after `x` (both from
// the tab origin).
// Positions are 64-bit: caller's stops and origins may lie anywhere in the
// 32-bit range.
int64_t NextTabStop(int64_t x, std::span<const int32_t> tabs, int32_t default_interval, int32_t space) {
  if (tabs.size() <= 1) {
    const int64_t interval = tabs.empty() || tabs[0] <= 0 ? default_interval : tabs[0];
    return (x / interval + 1) * interval;
  }
  for (int32_t stop : tabs) {
    if (stop > x) return stop;
  }
  return x + space;  // beyond the last stop a tab is one space wide
}
}  // namespace

// Wide output: positions from the characters' widths (or `dx`), the
// justification, and, with tabs, the tab stops.
class WideTextDrawer {
 public:
  explicit WideTextDrawer(DeviceContext& dc) : dc_(dc), font_(*dc.state_.font) {}

  // Offsets of every unit (and the end) with tabs expanded from
  // `tab_start` (the text's start relative to the tab origin); returns the
  // end's offset unsaturated (the 16-bit width fields keep its low bits).
  int64_t TabbedOffsets(std::u16string_view text, std::span<const int32_t> tabs, int64_t tab_start,
                     std::vector<int32_t>& offsets) const {
    WideOffsets(font_, text, nullptr, dc_.state_.justify_extra, dc_.state_.justify_count, offsets);
    const int32_t interval = std::max(1, font_.Metrics().averageCharWidth()) * 8;
    const int32_t space = font_.CharWidth(u' ');
    // Offsets saturate at the 32-bit range; the shift is kept unsaturated.
    int64_t shift = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const int64_t start = int64_t{offsets[i]} + shift;
      offsets[i] = SaturateToInt32(start);
      if (text[i] == u'\t') {
        const int64_t at = start + tab_start;
        const int64_t stop = NextTabStop(at, tabs, interval, space);
        // The tab's own width is replaced by the distance to the stop.
        const int64_t own = int64_t{offsets[i + 1]} + shift - start;
        shift += (stop - at) - own;
      }
    }
    const int64_t end = int64_t{offsets[text.size()]} + shift;
    offsets[text.size()] = SaturateToInt32(end);
    return end;
  }

  void Draw(int32_t x, int32_t y, uint32_t options, const TRect* r, std::u16string_view text,
            const std::vector<int32_t>& offsets) {
    if (!dc_.Drawable()) return;
    TextDrawer<std::u16string> drawer(dc_, DT_NOPREFIX | DT_SINGLELINE);
    std::optional<TRect> clip;
    if (r != nullptr && (options & ETO_CLIPPED)) clip = *r;
    const TPoint o = dc_.Offset();
    int64_t dx64 = int64_t{x} + o.X;
    int64_t dy64 = int64_t{y} + o.Y;
    int width = offsets.empty() ? 0 : offsets.back();
    // Text whose box cannot be written in 32-bit device coordinates lies
    // wholly off any surface (images are far smaller): only the opaque
    // rectangle, if any, is drawn.
    constexpr int64_t kReach = int64_t{1} << 30;
    const int64_t box_height = int64_t{font_.Metrics().ascent()} + font_.Metrics().descent();
    if (dx64 < -kReach || dx64 + width > kReach || dy64 < -kReach || dy64 + box_height > kReach) {
      text = {};
      width = 0;
      dx64 = 0;
      dy64 = 0;
    }
    const auto dx = static_cast<int32_t>(dx64);
    const auto dy = static_cast<int32_t>(dy64);
    QRect area = drawer.GuardArea(dx, dy, width);
    if (r != nullptr && (options & ETO_OPAQUE) && !area.isEmpty()) {
      const TRect d = dc_.ToDevice(*r);
      area = area.united(QRect(d.Left, d.Top, d.Width(), d.Height()));
    }
    AlphaTextGuard guard(dc_, area);
    QPainter& p = drawer.Prepare(clip);
    const QFontMetrics& fm = font_.Metrics();
    if (r != nullptr && (options & ETO_OPAQUE)) {
      const TRect d = dc_.ToDevice(*r);
      dc_.ClippedPainter(std::nullopt);
      p.fillRect(QRect(d.Left, d.Top, d.Width(), d.Height()), QColor::fromRgb(ColorToPixel(dc_.state_.bk_color)));
      dc_.ClippedPainter(clip);
    } else if (dc_.state_.bk_mode == OPAQUE && width > 0) {
      p.fillRect(QRect(dx, dy, width, fm.ascent() + fm.descent()), QColor::fromRgb(ColorToPixel(dc_.state_.bk_color)));
    }
    if (text.empty()) return;
    const int escapement = font_.Log().escapement;
    if (escapement == 0) {
      TextDrawer<std::u16string>::DrawPositioned(p, font_, dx, dy + fm.ascent(), text, offsets);
      return;
    }
    p.save();
    p.translate(dx, dy);
    p.rotate(-escapement / 10.0);
    TextDrawer<std::u16string>::DrawPositioned(p, font_, 0, fm.ascent(), text, offsets);
    p.restore();
  }

 private:
  DeviceContext& dc_;
  const FontObject& font_;
};

bool DeviceContext::ExtTextOutW(int32_t x, int32_t y, uint32_t options, const TRect* r, std::u16string_view text,
                                const int32_t* dx) {
  std::vector<int32_t> offsets;
  WideOffsets(*state_.font, text, dx, state_.justify_extra, state_.justify_count, offsets);
  WideTextDrawer(*this).Draw(x, y, options, r, text, offsets);
  return true;
}

bool DeviceContext::GetTextExtentPoint32W(std::u16string_view text, TSize* size) const {
  return GetTextExtentExPointW(text, 0, nullptr, nullptr, size);
}

bool DeviceContext::GetTextExtentExPointW(std::u16string_view text, int32_t max_extent, int32_t* fit, int32_t* dx,
                                          TSize* size) const {
  std::vector<int32_t> offsets;
  WideOffsets(*state_.font, text, nullptr, state_.justify_extra, state_.justify_count, offsets);
  const size_t n = text.size();
  if (dx != nullptr) {
    for (size_t i = 0; i < n; ++i) dx[i] = offsets[i + 1];
  }
  if (fit != nullptr) {
    int32_t count = 0;
    while (static_cast<size_t>(count) < n && offsets[static_cast<size_t>(count) + 1] <= max_extent) ++count;
    *fit = count;
  }
  if (size != nullptr) {
    const QFontMetrics& fm = state_.font->Metrics();
    size->cx = offsets[n];
    size->cy = fm.ascent() + fm.descent();
  }
  return true;
}

int32_t DeviceContext::CharWidthW(char16_t c) const { return state_.font->CharWidth(c); }

uint32_t DeviceContext::GetTabbedTextExtentW(std::u16string_view text, std::span<const int32_t> tabs) const {
  std::vector<int32_t> offsets;
  const int64_t end = WideTextDrawer(const_cast<DeviceContext&>(*this)).TabbedOffsets(text, tabs, 0, offsets);
  const QFontMetrics& fm = state_.font->Metrics();
  const auto width = static_cast<uint32_t>(end) & 0xFFFFu;
  const auto height = static_cast<uint32_t>(fm.ascent() + fm.descent()) & 0xFFFFu;
  return width | (height << 16);
}

uint32_t DeviceContext::TabbedTextOutW(int32_t x, int32_t y, std::u16string_view text, std::span<const int32_t> tabs,
                                       int32_t tab_origin) {
  WideTextDrawer drawer(*this);
  std::vector<int32_t> offsets;
  const int64_t end = drawer.TabbedOffsets(text, tabs, int64_t{x} - tab_origin, offsets);
  drawer.Draw(x, y, 0, nullptr, text, offsets);
  const QFontMetrics& fm = state_.font->Metrics();
  return (static_cast<uint32_t>(end) & 0xFFFFu) |
         ((static_cast<uint32_t>(fm.ascent() + fm.descent()) & 0xFFFFu) << 16);
}

bool DeviceContext::SetTextJustification(int32_t extra, int32_t count) {
  state_.justify_extra = count > 0 ? std::max(0, extra) : 0;
  state_.justify_count = std::max(0, count);
  return true;
}

bool DeviceContext::GetTextExtentPoint32(std::string_view text, TSize* size) const {
  const QFontMetrics& fm = state_.font->Metrics();
  size->cx = state_.font->Advance(text);
  size->cy = fm.ascent() + fm.descent();
  return true;
}

bool DeviceContext::GetTextMetrics(TextMetric* tm) const {
  const FontObject& font = *state_.font;
  const QFontMetrics& fm = font.Metrics();
  tm->tmAscent = fm.ascent();
  tm->tmDescent = fm.descent();
  tm->tmHeight = tm->tmAscent + tm->tmDescent;
  tm->tmInternalLeading = std::max(0, tm->tmHeight - font.Font().pixelSize());
  tm->tmExternalLeading = std::max(0, fm.leading());
  tm->tmAveCharWidth = fm.averageCharWidth();
  tm->tmMaxCharWidth = fm.maxWidth();
  tm->tmWeight = font.Log().weight == 0 ? FW_NORMAL : font.Log().weight;
  tm->tmItalic = font.Log().italic;
  tm->tmUnderlined = font.Log().underline;
  tm->tmStruckOut = font.Log().strike_out;
  tm->tmCharSet = font.Log().char_set;
  return true;
}

}  // namespace platform::gui
