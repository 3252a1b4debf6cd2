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
#include <QTransform>

#include <algorithm>

#include "platform/gui/device_context.h"
#include "platform/gui/text_convert.h"

namespace platform::gui {

namespace {
inline uint32_t ToPixel(COLORREF c) {
  return 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}
}  // namespace

struct TextLine {
  std::string text;
  int prefix = -1;  // index in text of the underlined character, or -1
};

class TextDrawer {
 public:
  TextDrawer(DeviceContext& dc, uint32_t format)
      : dc_(dc), font_(*dc.state_.font), fm_(font_.Metrics()), format_(format) {
    tab_ = std::max(1, fm_.averageCharWidth()) * 8;
  }

  int Width(std::string_view s) const {
    if (s.empty()) return 0;
    if (!(format_ & DT_EXPANDTABS) || s.find('\t') == std::string_view::npos) return font_.Advance(s);
    int x = 0;
    size_t start = 0;
    while (true) {
      const size_t tab = s.find('\t', start);
      x += fm_.horizontalAdvance(ToQString(s.substr(start, tab - start)));
      if (tab == std::string_view::npos) break;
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

  std::vector<TextLine> Layout(std::string_view text, int width) const {
    std::vector<std::string> paragraphs;
    if (format_ & DT_SINGLELINE) {
      std::string one(text);
      std::replace(one.begin(), one.end(), '\r', ' ');
      std::replace(one.begin(), one.end(), '\n', ' ');
      paragraphs.push_back(std::move(one));
    } else {
      size_t start = 0;
      while (true) {
        const size_t end = text.find_first_of("\r\n", start);
        paragraphs.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
        if (start >= text.size()) break;
      }
    }
    std::vector<TextLine> lines;
    for (const std::string& paragraph : paragraphs) {
      TextLine whole = StripPrefix(paragraph);
      if ((format_ & DT_WORDBREAK) && !(format_ & DT_SINGLELINE)) {
        Wrap(whole, width, lines);
      } else {
        lines.push_back(std::move(whole));
      }
    }
    if (format_ & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS)) {
      for (TextLine& line : lines) Ellipsis(line, width);
    }
    return lines;
  }

  // Draws one line with its top-left at logical (x, y).
  void DrawLine(int64_t x, int64_t y, const TextLine& line, const std::optional<TRect>& clip) {
    if (!dc_.Drawable() || line.text.empty()) return;
    const DeviceContext::DeviceOffset o = dc_.Offset64();
    const int32_t dx = ClampCoord(x + o.X);
    const int32_t dy = ClampCoord(y + o.Y);
    QPainter& p = Prepare(clip);
    if (dc_.state_.bk_mode == OPAQUE) {
      p.fillRect(QRect(dx, dy, Width(line.text), LineHeight()), QColor::fromRgb(ToPixel(dc_.state_.bk_color)));
    }
    if (!(format_ & DT_EXPANDTABS) || line.text.find('\t') == std::string::npos) {
      Run(p, dx, dy, line.text);
    } else {
      int32_t cx = 0;
      size_t start = 0;
      while (true) {
        const size_t tab = line.text.find('\t', start);
        const std::string part = line.text.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        Run(p, dx + cx, dy, part);
        cx += Width(part);
        if (tab == std::string::npos) break;
        cx = (cx / tab_ + 1) * tab_;
        start = tab + 1;
      }
    }
    if (line.prefix >= 0 && line.prefix < static_cast<int>(line.text.size())) {
      const int before = Width(std::string_view(line.text).substr(0, static_cast<size_t>(line.prefix)));
      const int w = Width(std::string_view(line.text).substr(static_cast<size_t>(line.prefix), 1));
      const int uy = dy + fm_.ascent() + 1;
      p.fillRect(QRect(dx + before, uy, w, 1), QColor::fromRgb(ToPixel(dc_.state_.text_color)));
    }
  }

  // Draws text at device (dx, dy) (top-left of its cell), rotated by the
  // font's escapement.
  void Run(QPainter& p, int32_t dx, int32_t dy, std::string_view text) {
    if (text.empty()) return;
    const QString s = ToQString(text);
    const int escapement = font_.Log().escapement;
    if (escapement == 0) {
      p.drawText(QPoint(dx, dy + fm_.ascent()), s);
      return;
    }
    p.save();
    p.translate(dx, dy);
    p.rotate(-escapement / 10.0);
    p.drawText(QPoint(0, fm_.ascent()), s);
    p.restore();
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
      p.setPen(QColor::fromRgb(ToPixel(dc_.state_.text_color)));
      dc_.painter_color_ = dc_.state_.text_color;
    }
    dc_.ClippedPainter(clip);
    return p;
  }

 private:
  TextLine StripPrefix(const std::string& s) const {
    TextLine line;
    if (format_ & DT_NOPREFIX) {
      line.text = s;
      return line;
    }
    line.text.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '&' && i + 1 < s.size()) {
        ++i;
        if (s[i] != '&') line.prefix = static_cast<int>(line.text.size());
      } else if (s[i] == '&') {
        continue;  // a trailing "&" shows nothing
      }
      line.text.push_back(s[i]);
    }
    return line;
  }

  static bool Blank(char c) { return c == ' ' || c == '\t'; }

  void Wrap(const TextLine& whole, int width, std::vector<TextLine>& out) const {
    const std::string_view s = whole.text;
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
      TextLine line;
      line.text = std::string(s.substr(pos, line_end - pos));
      if (whole.prefix >= static_cast<int>(pos) && whole.prefix < static_cast<int>(line_end)) {
        line.prefix = whole.prefix - static_cast<int>(pos);
      }
      out.push_back(std::move(line));
      pos = next;
    }
  }

  void Ellipsis(TextLine& line, int width) const {
    if (Width(line.text) <= width) return;
    static constexpr std::string_view kDots = "...";
    if (format_ & DT_PATH_ELLIPSIS) {
      const size_t slash = line.text.find_last_of("\\/");
      if (slash != std::string::npos && slash > 0) {
        const std::string tail = line.text.substr(slash);
        for (size_t keep = slash; keep-- > 0;) {
          std::string candidate = line.text.substr(0, keep) + std::string(kDots) + tail;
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
    while (keep > 0 && Width(line.text.substr(0, keep) + std::string(kDots)) > width) --keep;
    line.text = line.text.substr(0, keep) + std::string(kDots);
    if (line.prefix >= static_cast<int>(keep)) line.prefix = -1;
  }

  DeviceContext& dc_;
  const FontObject& font_;
  const QFontMetrics& fm_;
  uint32_t format_;
  int tab_ = 8;
};

int DeviceContext::DrawText(std::string_view text, TRect* r, uint32_t format) {
  if (text.empty()) {  // nothing to lay out: no height, and a measured rectangle collapses
    if (format & DT_CALCRECT) *r = {r->Left, r->Top, r->Left, r->Top};
    return 0;
  }
  TextDrawer drawer(*this, format);
  const int width = r->Width();
  const std::vector<TextLine> lines = drawer.Layout(text, width);
  const int line_height = drawer.LineHeight();
  const int total = SaturateToInt32(int64_t{line_height} * static_cast<int64_t>(lines.size()));
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (const TextLine& line : lines) widest = std::max(widest, drawer.Width(line.text));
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

bool DeviceContext::ExtTextOut(int32_t x, int32_t y, uint32_t options, const TRect* r, std::string_view text) {
  if (!Drawable()) return true;
  TextDrawer drawer(*this, DT_NOPREFIX | DT_SINGLELINE);
  std::optional<TRect> clip;
  if (r != nullptr && (options & ETO_CLIPPED)) clip = *r;
  if (r != nullptr && (options & ETO_OPAQUE)) {
    QPainter& p = drawer.Prepare(std::nullopt);
    const TRect d = ToDevice(*r);
    p.fillRect(QRect(d.Left, d.Top, d.Width(), d.Height()), QColor::fromRgb(ToPixel(state_.bk_color)));
  }
  TextLine line;
  line.text = std::string(text);
  drawer.DrawLine(x, y, line, clip);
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
