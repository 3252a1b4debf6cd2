/*
 * Computes, paints and measures a single-line text editor. The view data's Calculate fills a view
 * info with text, rectangle, flags and selection, then marks its layout as stale; painting lays
 * the rows out on demand and draws them. The rows point into the view info's wide copy of the
 * text, so rows and copy have to be renewed together. Code that changes the text, its rectangle or
 * its flags must therefore clear TextLayoutPrepared. Auto sizing and the hint test measure the
 * text on their own, without the cached rows.
 */
#include "ui/editors/text_edit_view.h"

#include <algorithm>

#include "ui/core/utilities.h"
#include "ui/editors/text_edit_properties.h"

namespace ui::editors {

namespace pg = platform::gui;
namespace uc = ui::core;

// Each unlisted alignment falls back to left or top. Right with vertical centre gives 2 | 16 |
// 786944 = 786962.
uint32_t TextEditOutFlags(TAlignment horz, TcxEditVertAlignment vert) {
  const uint32_t h = horz == taRightJustify ? uc::CXTO_RIGHT : horz == taCenter ? uc::CXTO_CENTER_HORIZONTALLY : uc::CXTO_LEFT;
  const uint32_t v = vert == taBottomJustify ? uc::CXTO_BOTTOM : vert == taVCenter ? uc::CXTO_CENTER_VERTICALLY : uc::CXTO_TOP;
  return h | v | kTextEditOutFlags;
}

// ---- View info

void TcxCustomTextEditViewInfo::PrepareTextLayout(TcxCanvas* canvas) {
  // The font is not part of this test: rows laid out with one font are reused until the flag is
  // cleared.
  if (TextLayoutPrepared) return;
  wide_text_ = uc::AnsiStringToWideString(Text);
  pg::DeviceContext* dc = canvas->Handle();
  uc::TcxTextOutputSettings s;
  uc::CalcTextOutputSettings(dc, DrawTextFlags, s);
  TRect out;
  uc::GetTextOutputRect(TextRect, s, 0, out, 0);
  TextLayoutRowCount = 0;
  // An empty rectangle gives no rows but still counts as prepared, so later paints skip the work
  // until the next Calculate or Assign.
  if (out.Width() > 0 && out.Height() > 0) {
    const int length = static_cast<int>(std::min<size_t>(wide_text_.size(), INT32_MAX));
    uc::LayoutTextRows(dc, wide_text_.data(), length, uc::GetTextRowExtent, 0, TextLayoutRowCount, TextLayout, s,
                       out);
    uc::DistributeTextRows(dc, out, s, TextLayoutRowCount, TextLayout);
  }
  TextLayoutPrepared = true;
}

void TcxCustomTextEditViewInfo::DrawText(TcxCanvas* canvas) {
  if (Font != nullptr) canvas->Font()->Assign(Font);
  TColor color = TextColor;
  // Disabled wins over selected: such text is grey and gets no highlight fill.
  if (!Enabled) {
    color = pg::clGrayText;
  } else if (IsSelected) {
    color = pg::clHighlightText;
    canvas->FillRect(TextRect, pg::clHighlight);
  }
  canvas->Font()->SetColor(color);
  // Must follow the font assignment, since the rows are measured with the canvas's current font.
  PrepareTextLayout(canvas);
  if (TextLayoutRowCount == 0) return;
  pg::DeviceContext* dc = canvas->Handle();
  // The layout keeps its settings and output rectangle local, so both are derived again here from
  // the same rectangle and flags to match the rows.
  uc::TcxTextOutputSettings s;
  uc::CalcTextOutputSettings(dc, DrawTextFlags, s);
  TRect out;
  uc::GetTextOutputRect(TextRect, s, 0, out, 0);
  const pg::COLORREF saved = dc->GetTextColor();
  dc->SetTextColor(pg::ColorToRGB(color));
  const int length = static_cast<int>(wide_text_.size());
  int sel_start = SelStart, sel_length = SelLength;
  // A partial selection is drawn only when both colours are set and the start lies inside the
  // text. The length is then cut to the text's end: start 3 and length 10 in five characters
  // select 2.
  const bool selection = !HasInnerEdit && !IsSelected && sel_length > 0 && sel_start >= 0 && sel_start < length &&
                         SelTextColor != kNoSelectionColor && SelBackgroundColor != kNoSelectionColor;
  if (!selection) {
    sel_start = sel_length = 0;
  } else {
    sel_length = std::min(sel_length, length - sel_start);
  }
  // The text fits when the last row reaches its end; otherwise characters were left out of the
  // layout, and the output call is told so.
  const bool fits = TextLayout[TextLayoutRowCount - 1].StartOffset + TextLayout[TextLayoutRowCount - 1].TextLength >=
                    length;
  canvas->SaveClipRegion();
  canvas->IntersectClipRect(TextRect);
  uc::OutputTextRows(dc, out, s, !fits, selection ? SelTextColor : pg::clNone,
                     selection ? SelBackgroundColor : pg::clNone, sel_length, sel_start, TextLayoutRowCount,
                     TextLayout);
  canvas->RestoreClipRegion();
  dc->SetTextColor(saved);
}

void TcxCustomTextEditViewInfo::DrawFocusRect(TcxCanvas* canvas, const TRect& r, TColor color) {
  if (r.Width() <= 0 || r.Height() <= 0) return;
  // Every other pixel of the outline, starting at the top-left corner, as
  // the classic dotted focus frame.
  int k = 0;
  // The counter runs on through all four sides, so the dots keep their rhythm round the corners.
  // Each side starts one pixel past the previous one, so no pixel is counted twice; a 3 by 3 frame
  // has 8 outline pixels and gets dots on its four corners.
  auto dot = [&](int x, int y) {
    if ((k++ & 1) == 0) canvas->FillRect(TRect{x, y, x + 1, y + 1}, color);
  };
  for (int x = r.Left; x < r.Right; ++x) dot(x, r.Top);
  for (int y = r.Top + 1; y < r.Bottom; ++y) dot(r.Right - 1, y);
  // With a height of one pixel the bottom edge is the top edge, and walking it again would fill
  // the gaps between the dots. The width test below does the same for the left edge.
  if (r.Height() > 1) {
    for (int x = r.Right - 2; x >= r.Left; --x) dot(x, r.Bottom - 1);
  }
  if (r.Width() > 1) {
    for (int y = r.Bottom - 2; y > r.Top; --y) dot(r.Left, y);
  }
}

void TcxCustomTextEditViewInfo::InternalPaint(TcxCanvas* canvas) {
  TcxCustomEditViewInfo::InternalPaint(canvas);
  // Only an in-place editor leaves the text to its inner control; a standalone one draws it here
  // even when it has one.
  if (!(IsInplace && HasInnerEdit)) DrawText(canvas);
  if (Focused && !HasInnerEdit && EditingStyle == 3) {
    DrawFocusRect(canvas, pg::InflateRect(TextRect, -1, -1), IsSelected ? pg::clHighlightText : pg::clWindowText);
  }
}

void TcxCustomTextEditViewInfo::Offset(int dx, int dy) {
  TcxCustomEditViewInfo::Offset(dx, dy);
  InnerEditRect = pg::OffsetRect(InnerEditRect, dx, dy);
  // Row origins are absolute, so they move along instead of forcing a new layout. The sums are
  // made in 64 bits and saturated, so a large offset cannot overflow.
  for (int i = 0; i < TextLayoutRowCount; ++i) {
    TextLayout[i].TextOriginX = pg::SaturateToInt32(int64_t{TextLayout[i].TextOriginX} + dx);
    TextLayout[i].TextOriginY = pg::SaturateToInt32(int64_t{TextLayout[i].TextOriginY} + dy);
  }
}

void TcxCustomTextEditViewInfo::Assign(uc::TcxContainerViewInfo* source) {
  TcxCustomEditViewInfo::Assign(source);
  // A source of another class hands over only what the base copies; this object's text and layout
  // then stay as they are.
  auto* src = dynamic_cast<TcxCustomTextEditViewInfo*>(source);
  if (src == nullptr) return;
  Text = src->Text;
  DrawTextFlags = src->DrawTextFlags;
  EditingStyle = src->EditingStyle;
  IsSelected = src->IsSelected;
  DrawTextAsFocused = src->DrawTextAsFocused;
  HasInnerEdit = src->HasInnerEdit;
  SelStart = src->SelStart;
  SelLength = src->SelLength;
  SelTextColor = src->SelTextColor;
  SelBackgroundColor = src->SelBackgroundColor;
  InnerEditRect = src->InnerEditRect;
  // The rows point into the source's own copy of the text.
  TextLayoutPrepared = false;
  TextLayoutRowCount = 0;
}

bool TcxCustomTextEditViewInfo::TextFits() const {
  if (Text.empty()) return true;
  uc::TcxScreenCanvas* screen = uc::GetScreenCanvas();
  if (Font != nullptr) screen->Font()->Assign(Font);
  TRect r = TextRect;
  // Measured on one unbounded line: the text fits when its width does.
  r.Right = kMaxEditBound;
  const std::u16string wide = uc::AnsiStringToWideString(Text);
  uc::DrawMultilineText(screen->Handle(), wide, r, DrawTextFlags | uc::CXTO_CALCRECT);
  // A text rectangle from 10 to 60 is 50 wide; if the measured right edge is 75, the text needs 65
  // and does not fit.
  return int64_t{r.Right} - r.Left <= TextRect.Width();
}

bool TcxCustomTextEditViewInfo::GetTextHint(TPoint p, std::string& text, TRect& screen_rect) const {
  if (!pg::PtInRect(TextRect, p) || TextFits()) return false;
  text = Text;
  screen_rect = TextRect;
  // The rectangle moves by the window's origin: with the origin at (100, 200), a corner at (5, 3)
  // becomes (105, 203).
  if (Window != nullptr && Window->HandleAllocated()) {
    const TPoint origin = Window->ClientToScreen(TPoint{0, 0});
    screen_rect = pg::OffsetRect(screen_rect, origin.X, origin.Y);
  }
  return true;
}

std::string TcxCustomTextEditViewInfo::GetHintText(TPoint p) const {
  std::string text;
  TRect r;
  if (GetTextHint(p, text, r)) return text;
  return TcxCustomEditViewInfo::GetHintText(p);
}

// ---- View data

TcxCustomTextEditViewData::TcxCustomTextEditViewData(TcxCustomEditProperties* properties, TcxCustomEditStyle* style,
                                                     bool inplace)
    : TcxCustomEditViewData(properties, style, inplace) {
  // While the base constructor runs, virtual calls cannot reach this class's override, so the text
  // editor's own settings are loaded here.
  TcxCustomTextEditViewData::InitFromProperties();
}

void TcxCustomTextEditViewData::InitFromProperties() {
  TcxCustomEditViewData::InitFromProperties();
  if (auto* p = dynamic_cast<TcxCustomTextEditProperties*>(Properties)) {
    EditingStyle = p->GetEditingStyle();
  }
  // The answer holds for the Focused value of this moment; after a focus change it needs to be
  // asked again.
  if (Properties != nullptr) IsDisplayFormatDefined = Properties->IsDisplayFormatDefined(Focused);
}

TRect TcxCustomTextEditViewData::GetTextOffsets() const {
  TRect r = ClientExtent.TextMargins;
  // These styles move the text one pixel down without changing the sum of top and bottom, so the
  // editor's height stays the same. The side the text is aligned to gains a pixel: left-aligned
  // margins of 2, 1, 2, 1 become 3, 2, 2, 0.
  if (EditingStyle == 2 || EditingStyle == 3) {
    ++r.Top;
    --r.Bottom;
    if (HorzAlignment == taRightJustify) {
      ++r.Right;
    } else {
      ++r.Left;
    }
  }
  return r;
}

void TcxCustomTextEditViewData::Calculate(TcxCanvas* canvas, const TRect& bounds, TPoint p, pg::TMouseButton button,
                                          pg::TShiftState shift, TcxCustomEditViewInfo* view_info,
                                          bool is_mouse_event) {
  // Has to run first: it sets up the inner-control rectangle from which the text rectangle is
  // derived below.
  TcxCustomEditViewData::Calculate(canvas, bounds, p, button, shift, view_info, is_mouse_event);
  auto* vi = dynamic_cast<TcxCustomTextEditViewInfo*>(view_info);
  if (vi == nullptr) return;
  vi->IsSelected = false;
  vi->EditingStyle = EditingStyle;
  vi->DrawTextAsFocused = DrawTextAsFocused;
  vi->HasInnerEdit = InnerEditShowsText;
  vi->InnerEditRect = vi->InnerControlRect;
  const TRect content = vi->InnerControlRect;
  TRect r = DeflateRectByExtent(content, GetTextOffsets());
  // Margins wider than the content would turn the rectangle inside out; it collapses to zero size
  // instead.
  r.Right = std::max(r.Right, r.Left);
  r.Bottom = std::max(r.Bottom, r.Top);
  if (!(IsInplace && HasCustomHeight)) {
    canvas->Font()->Assign(Style->GetVisibleFont());
    const int h = canvas->TextHeight("Zg");
    // With top 4, a line height of 16 and a content bottom of 18, the text rectangle ends at 18,
    // not 20. The outer max keeps the bottom from rising above the top.
    if (r.Height() < h) r.Bottom = std::max(r.Top, std::min(pg::SaturateToInt32(int64_t{r.Top} + h), content.Bottom));
  }
  vi->TextRect = r;
  vi->DrawTextFlags = GetDrawTextFlags();
  vi->SelStart = SelStart;
  vi->SelLength = SelLength;
  PrepareSelection(vi);
  PrepareDisplayText(vi);
  // Text, rectangle and flags are new by now; with the flag left set, the next paint would draw
  // the old rows and the old wide text.
  vi->TextLayoutPrepared = false;
  vi->TextLayoutRowCount = 0;
}

void TcxCustomTextEditViewData::PrepareDisplayText(TcxCustomEditViewInfo* view_info) {
  auto* vi = dynamic_cast<TcxCustomTextEditViewInfo*>(view_info);
  if (vi == nullptr) return;
  // Cleared before the early return, so a preview without a value shows nothing rather than the
  // text of an earlier calculation.
  vi->Text.clear();
  if ((PreviewMode && !HasEditValue) || Properties == nullptr) return;
  TypedVariant display;
  Properties->PrepareDisplayValue(EditValue, display, Focused);
  vi->Text = platform::classlib::VarToText(display);
}

void TcxCustomTextEditViewData::PrepareSelection(TcxCustomTextEditViewInfo* vi) const {
  // Starting from unset colours makes an early return switch the partial selection off, since
  // DrawText requires both.
  vi->SelTextColor = vi->SelBackgroundColor = kNoSelectionColor;
  if (!ShowSelection || InnerEditShowsText) return;
  TColor text = StyleSelTextColor, background = StyleSelBackgroundColor;
  // The complement against white of a set colour.
  auto complement = [](TColor c) { return static_cast<TColor>(pg::ColorToRGB(c) ^ 0xFFFFFFu); };
  if (text == kNoSelectionColor && background == kNoSelectionColor) {
    if (Style->GetTextColor() == pg::clWindowText) {
      text = pg::clBlack;
      background = pg::clWhite;
    } else {
      text = pg::clHighlightText;
      background = pg::clHighlight;
    }
  } else if (text == kNoSelectionColor) {
    text = complement(background);
  } else if (background == kNoSelectionColor) {
    background = complement(text);
  }
  vi->SelTextColor = text;
  vi->SelBackgroundColor = background;
}

TSize TcxCustomTextEditViewData::GetEditContentSize(TcxCanvas* canvas, const TypedVariant&) {
  canvas->Font()->Assign(Style->GetVisibleFont());
  const TRect o = GetTextOffsets();
  // Only the height is determined here; the width stays 0, and the value plays no part.
  return {0, canvas->TextHeight("Zg") + o.Top + o.Bottom};
}

TSize TcxCustomTextEditViewData::GetEditSize(TcxCanvas* canvas, int width, const TypedVariant& value,
                                             TcxCustomEditViewInfo* view_info) {
  std::unique_ptr<TcxCustomEditViewInfo> own;
  if (view_info == nullptr) {
    own = Properties != nullptr ? Properties->CreateViewInfo() : std::make_unique<TcxCustomTextEditViewInfo>();
    view_info = own.get();
    // Calls the base version by name: only the frame and button geometry is needed, so the text
    // steps are skipped. The bounds are as large as allowed so that they do not squeeze the frame,
    // and the mouse point lies outside them.
    TcxCustomEditViewData::Calculate(canvas, TRect{0, 0, kMaxEditBound, kMaxEditBound}, TPoint{-1, -1}, pg::mbLeft,
                                     0, view_info, false);
  }
  std::string text;
  if (Properties != nullptr) {
    TypedVariant display;
    Properties->PrepareDisplayValue(value, display, Focused);
    text = platform::classlib::VarToText(display);
  }
  canvas->Font()->Assign(Style->GetVisibleFont());
  const int line = canvas->TextHeight("Zg");
  int64_t cx = text.empty() ? 0 : canvas->TextWidth(text);
  const TRect o = GetTextOffsets();
  const TRect& b = view_info->Bounds;
  const TRect& inner = view_info->InnerControlRect;
  // The space between the outer bounds and the inner control, both sides added: bounds 0 to 100
  // with an inner control from 2 to 80 give 2 + 20 = 22.
  const int64_t frame_x = (int64_t{inner.Left} - b.Left) + (int64_t{b.Right} - inner.Right);
  const int64_t frame_y = (int64_t{inner.Top} - b.Top) + (int64_t{b.Bottom} - inner.Bottom);
  int64_t extra_x = frame_x + o.Left + o.Right + (HorzAlignment == taCenter ? 1 : 0);
  // The limit shortens the text, never the frame. A text of 90 with 30 extra and a width of 100 is
  // cut to 70, giving 100 in total; a width of 20 leaves no room for text, and the result is still
  // 30.
  if (width >= 0) cx = std::min<int64_t>(cx, std::max<int64_t>(0, width - extra_x));
  return {pg::SaturateToInt32(cx + extra_x), pg::SaturateToInt32(int64_t{line} + frame_y + o.Top + o.Bottom)};
}

}  // namespace ui::editors
