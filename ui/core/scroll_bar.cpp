/*
 * Implements a scroll bar that lays out, paints and tracks its own arrows, thumb and page areas.
 * The view info turns range, page and position into rectangles; mouse and timer events find a part
 * by those rectangles and feed DoScroll, which lets the OnScroll handler adjust the new position
 * before it is stored. While the thumb is dragged the flow is reversed, and the position is
 * computed from the thumb's rectangle. Handlers may destroy the control, so methods that go on
 * after calling one keep a copy of the shared alive_ flag and test it before touching members
 * again.
 */
#include "ui/core/scroll_bar.h"

#include <algorithm>

#include "platform/classlib/exceptions.h"
#include "ui/core/painters.h"

namespace ui::core {

namespace pg = platform::gui;

namespace {
// MulDiv in 64 bits: rounded half away from zero; 0 for a zero divisor.
// Operands stay within 32-bit ranges, so the product does not overflow.
int64_t MulDivWide(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return 0;
  const int64_t n = a * b;
  const bool negative = (n < 0) != (c < 0);
  // Half the divisor is added to the magnitudes and the sign is put back afterwards: 7 * 3 / 2
  // gives (21 + 1) / 2 = 11, and -7 * 3 / 2 gives -11.
  const int64_t q = (std::abs(n) + std::abs(c) / 2) / std::abs(c);
  return negative ? -q : q;
}
// The same, saturated to 32 bits.
int MulDiv64(int64_t a, int64_t b, int64_t c) { return pg::SaturateToInt32(MulDivWide(a, b, c)); }
}  // namespace

// --- View info --------------------------------------------------------------

void TcxScrollBarViewInfo::Calculate() {
  const TcxScrollBar* b = bar_;
  const int w = b->Width(), h = b->Height();
  if (b->Kind() == sbVertical) {
    // Half the length is the upper limit for an arrow, so on a short bar the two arrows meet but
    // do not overlap: a height of 20 with a system size of 17 gives two arrows of 10 and no track.
    const int a = std::min(pg::GetSystemMetrics(pg::SM_CXVSCROLL), h / 2);
    TopLeftArrowRect = pg::Rect(0, 0, w, a);
    BottomRightArrowRect = pg::Rect(0, h - a, w, h);
  } else {
    const int a = std::min(pg::GetSystemMetrics(pg::SM_CYHSCROLL), w / 2);
    TopLeftArrowRect = pg::Rect(0, 0, a, h);
    BottomRightArrowRect = pg::Rect(w - a, 0, w, h);
  }
  CalculateThumb();
}

void TcxScrollBarViewInfo::CalculateThumb() {
  const TcxScrollBar* b = bar_;
  const bool vertical = b->Kind() == sbVertical;
  // The rectangles are cleared first because the early returns below leave them as they are. An
  // empty thumb then means a bar with arrows only: GetPartAt finds no part in the track and
  // painting skips it.
  ThumbnailRect = PageUpRect = PageDownRect = TRect{};
  if (!b->Enabled()) return;
  const int start = vertical ? TopLeftArrowRect.Bottom : TopLeftArrowRect.Right;
  const int end = vertical ? BottomRightArrowRect.Top : BottomRightArrowRect.Left;
  const int64_t L = int64_t{end} - start;
  const int64_t min = b->Min(), max = b->Max(), page = b->PageSize(), pos = b->Position();
  int64_t thumb = 0;
  int64_t offset = 0;
  if (page > 0) {
    if (L < MinThumbSize || max == min) return;
    // The thumb takes the page's share of the track. With a track of 100, range 0 to 99, page 10
    // and a minimum thumb of 8, it is 100 * 10 / 100 = 10 long; position 45 then gives r = 90 and
    // an offset of 90 * 45 / 90 = 45.
    thumb = std::min<int64_t>(L, MulDiv64(L, page, max - min + 1));
    // This cannot exceed the track, since a track shorter than MinThumbSize has already returned.
    thumb = std::max<int64_t>(thumb, MinThumbSize);
    const int64_t free_track = L - thumb;
    // r is the number of steps up to the last position that still shows a full page. Positions
    // beyond it, such as 95 in a range of 0 to 99 with page 10, are cut to r and hold the thumb at
    // the track's end.
    const int64_t r = max - min - (page - 1);
    // No free track or no positions to move over: the thumb stands at the
    // track start.
    if (free_track > 0 && r > 0) offset = MulDiv64(free_track, std::min(pos - min, r), r);
  } else {
    thumb = pg::GetSystemMetrics(vertical ? pg::SM_CYVTHUMB : pg::SM_CXHTHUMB);
    if (L < thumb) return;
    // Without a page size the thumb has the fixed system length and the whole range maps onto the
    // free track; a range of one position keeps the thumb at the start.
    if (L - thumb > 0 && max != min) offset = MulDiv64(L - thumb, pos - min, max - min);
  }
  const int t0 = pg::SaturateToInt32(start + offset);
  const int t1 = pg::SaturateToInt32(t0 + thumb);
  if (vertical) {
    ThumbnailRect = pg::Rect(0, t0, b->Width(), t1);
    PageUpRect = pg::Rect(0, start, b->Width(), t0);
    PageDownRect = pg::Rect(0, t1, b->Width(), end);
  } else {
    ThumbnailRect = pg::Rect(t0, 0, t1, b->Height());
    PageUpRect = pg::Rect(start, 0, t0, b->Height());
    PageDownRect = pg::Rect(t1, 0, end, b->Height());
  }
}

// --- Scroll bar ----------------------------------------------------------------

TcxScrollBar::TcxScrollBar(TComponent* owner) : pg::TCustomControl(owner) {
  look_and_feel_ = std::make_unique<TcxLookAndFeel>(this);
  look_and_feel_->OnChanged = [this](TcxLookAndFeel*, TcxLookAndFeelValues) { LookAndFeelChanged(); };
  view_info_ = std::make_unique<TcxScrollBarViewInfo>(this);
  ControlStyle = pg::csCaptureMouse | pg::csFramed | pg::csOpaque;
  // The inherited SetBounds is called directly, so the buffer is sized by hand on the next line
  // and the layout waits until MinThumbSize is known.
  pg::TCustomControl::SetBounds(0, 0, 121, pg::GetSystemMetrics(pg::SM_CYHSCROLL));
  bitmap_.SetSize(121, Height());
  buffer_canvas_ = std::make_unique<TcxCanvas>(bitmap_.Canvas());
  timer_ = std::make_unique<TcxTimer>(nullptr);
  timer_->SetEnabled(false);
  // 400 ms is the pause before a held arrow or page area starts to repeat; OnTimerTick then
  // shortens the interval.
  timer_->SetInterval(400);
  timer_->SetOnTimer([this](platform::classlib::TObject*) { OnTimerTick(); });
  view_info_->MinThumbSize = GetMinThumbSize();
  view_info_->CalculateEx();
}

TcxScrollBar::~TcxScrollBar() {
  *alive_ = false;
  // A press in progress ends without scrolling: releasing the capture
  // below must not run the cancel path (it scrolls and uses the timer).
  pressed_part_ = hot_part_ = sbpNone;
  if (MouseCapture()) SetMouseCapture(false);
  timer_.reset();
}

TcxCustomLookAndFeelPainterClass TcxScrollBar::Painter() const {
  return look_and_feel_->GetAvailablePainterForType(totScrollBar);
}

void TcxScrollBar::SetScrollParameters(int min, int max, bool redraw, int page_size, int position) {
  // The check comes before any field is changed, so a throw leaves the bar as it was. The
  // differences are taken in 64 bits because max - min can exceed 32; for 0 to 99 the largest page
  // size accepted is 99.
  if (int64_t{max} < min || int64_t{max} - min < page_size) {
    throw platform::classlib::EInvalidOperation("Scrollbar property out of range");
  }
  redraw = redraw && HandleAllocated();
  position = std::clamp(position, min, max);
  if (min == min_ && max == max_ && page_size == page_size_ && position == position_) return;
  min_ = min;
  max_ = max;
  page_size_ = page_size;
  // The position has been clamped by now, so a range that shrinks past the old position takes the
  // other branch and raises Change.
  if (position == position_) {
    view_info_->CalculateThumb();
    if (redraw) RepaintBar();
  } else {
    // A new position also enables the bar. Change comes last, when the fields and the thumb
    // already agree.
    SetEnabled(true);
    position_ = position;
    view_info_->CalculateThumb();
    if (redraw) RepaintBar();
    Change();
  }
}

void TcxScrollBar::SetKind(TScrollBarKind value) {
  if (value == kind_) return;
  kind_ = value;
  // While loading, the bounds are left alone; otherwise width and height are swapped so that the
  // bar turns with its kind.
  if (InState(platform::classlib::csLoading)) {
    view_info_->CalculateEx();
  } else {
    SetBounds(Left(), Top(), Height(), Width());
    // SetBounds recalculates only when the bounds differ, and a square bar keeps its bounds, so
    // the layout is redone here.
    view_info_->CalculateEx();
  }
  Invalidate();
}

void TcxScrollBar::SetCtl3D(bool value) { ctl3d_ = value; }

void TcxScrollBar::SetBounds(int left, int top, int width, int height) {
  const TRect old = BoundsRect();
  pg::TCustomControl::SetBounds(left, top, width, height);
  // The buffer must match the client size because Paint copies it whole. A bar with no width or
  // height keeps its last buffer and layout.
  if (old != BoundsRect() && Width() >= 1 && Height() >= 1) {
    bitmap_.SetSize(Width(), Height());
    view_info_->CalculateEx();
  }
}

void TcxScrollBar::Change() {
  if (OnChange) OnChange(this);
}

bool TcxScrollBar::IsHotTrack() const { return Painter()->IsScrollBarHotTrack(); }

void TcxScrollBar::Scroll(TScrollCode code, int& pos) {
  if (OnScroll) OnScroll(this, code, pos);
}

int TcxScrollBar::GetMinThumbSize() const { return Painter()->ScrollBarMinimalThumbSize(kind_ == sbVertical); }

void TcxScrollBar::LookAndFeelChanged() {
  view_info_->MinThumbSize = GetMinThumbSize();
  view_info_->CalculateEx();
  Invalidate();
}

TcxPainterScrollBarPart TcxScrollBar::GetPartAt(TPoint p) const {
  if (!pg::PtInRect(ClientRect(), p)) return sbpNone;
  const TcxScrollBarViewInfo& v = *view_info_;
  if (pg::PtInRect(v.TopLeftArrowRect, p)) return sbpLineUp;
  if (pg::PtInRect(v.BottomRightArrowRect, p)) return sbpLineDown;
  if (pg::IsRectEmpty(v.ThumbnailRect)) return sbpNone;
  if (pg::PtInRect(v.ThumbnailRect, p)) return sbpThumbnail;
  if (pg::PtInRect(v.PageUpRect, p)) return sbpPageUp;
  if (pg::PtInRect(v.PageDownRect, p)) return sbpPageDown;
  return sbpNone;
}

int TcxScrollBar::PositionFromThumb() const {
  const TcxScrollBarViewInfo& v = *view_info_;
  int64_t d = int64_t{max_} - min_;
  // This mirrors CalculateThumb: with range 0 to 99 and page 10, d is 90, so a thumb 30 pixels
  // along a free track of 60 gives 0 + 90 * 30 / 60 = 45.
  if (page_size_ > 0) d += 1 - page_size_;
  int64_t start, track_start, thumb_len, track_len;
  if (kind_ == sbVertical) {
    start = v.ThumbnailRect.Top;
    track_start = v.TopLeftArrowRect.Bottom;
    thumb_len = v.ThumbnailRect.Height();
    track_len = int64_t{v.BottomRightArrowRect.Top} - track_start;
  } else {
    start = v.ThumbnailRect.Left;
    track_start = v.TopLeftArrowRect.Right;
    thumb_len = v.ThumbnailRect.Width();
    track_len = int64_t{v.BottomRightArrowRect.Left} - track_start;
  }
  const int64_t free_track = track_len - thumb_len;
  // A thumb that fills the track has nowhere to move, and returning here also keeps a zero or
  // negative divisor out of the division.
  if (free_track <= 0) return min_;
  return pg::SaturateToInt32(min_ + MulDivWide(d, start - track_start, free_track));
}

void TcxScrollBar::DoScroll(TScrollCode code) {
  int64_t pos = position_;
  switch (code) {
    case scLineUp: pos -= SmallChange; break;
    case scLineDown: pos += SmallChange; break;
    case scPageUp: pos -= LargeChange; break;
    case scPageDown: pos += LargeChange; break;
    case scTop: pos = min_; break;
    case scBottom: pos = max_; break;
    // The tracking, position and end codes do not move the position themselves; they only give the
    // handler a chance to see or change it.
    default: break;
  }
  // The step is added in 64 bits and clamped before narrowing, so a large SmallChange or
  // LargeChange stops at the range's end instead of wrapping.
  int p = static_cast<int>(std::clamp<int64_t>(pos, min_, max_));
  const std::shared_ptr<bool> alive = alive_;
  Scroll(code, p);
  if (!*alive) return;
  // The handler may have written any value to p or changed the range, so p is clamped again
  // against the current limits.
  p = std::clamp(p, min_, max_);
  if (p == position_) return;
  if (code == scTrack) {
    // During tracking only the field is set: the thumb's rectangle stays where the mouse put it,
    // and Change is not raised.
    position_ = p;
    RepaintBar();
  } else {
    SetPosition(p);
  }
}

void TcxScrollBar::ScrollStep(TcxPainterScrollBarPart part) {
  switch (part) {
    case sbpLineUp: DoScroll(scLineUp); break;
    case sbpLineDown: DoScroll(scLineDown); break;
    case sbpPageUp: DoScroll(scPageUp); break;
    case sbpPageDown: DoScroll(scPageDown); break;
    default: break;
  }
}

void TcxScrollBar::RepaintBar() {
  if (HandleAllocated()) Repaint();
}

void TcxScrollBar::MouseDown(pg::TMouseButton button, pg::TShiftState shift, int x, int y) {
  const std::shared_ptr<bool> alive = alive_;
  pg::TCustomControl::MouseDown(button, shift, x, y);
  if (!*alive || button != pg::mbLeft) return;
  const TcxPainterScrollBarPart part = GetPartAt({x, y});
  if (part == sbpThumbnail) {
    // The press point, position and thumb origin are kept for the whole drag; MouseMove measures
    // from them and returns to the saved position when the pointer strays too far.
    down_point_ = {x, y};
    saved_position_ = position_;
    saved_thumb_origin_ = view_info_->ThumbnailRect.TopLeft();
    pressed_part_ = hot_part_ = part;
    DoScroll(scTrack);
    if (!*alive) return;
  } else if (part != sbpNone) {
    pressed_part_ = hot_part_ = part;
    // The first step happens at once, before the timer is started for the repeats.
    ScrollStep(part);
    if (!*alive) return;
    timer_->SetInterval(400);
    timer_->SetEnabled(true);
  }
  Invalidate();
}

void TcxScrollBar::OnTimerTick() {
  if (MouseCapture() && pressed_part_ != sbpNone && pressed_part_ != sbpThumbnail) {
    if (timer_->Interval() == 400) timer_->SetInterval(60);
    const std::shared_ptr<bool> alive = alive_;
    ScrollStep(pressed_part_);
    if (!*alive) return;
    // Repeating goes on only while the cursor is over the pressed part. In a page area it
    // therefore stops when the thumb arrives under the cursor, and MouseMove starts it again if
    // the pointer returns to the part.
    timer_->SetEnabled(GetPartAt(ScreenToClient(pg::GetCursorPos())) == pressed_part_);
  } else {
    CancelScroll();
  }
}

void TcxScrollBar::MouseMove(pg::TShiftState shift, int x, int y) {
  const std::shared_ptr<bool> alive = alive_;
  pg::TCustomControl::MouseMove(shift, x, y);
  if (!*alive) return;
  const TPoint p{x, y};
  if (pressed_part_ == sbpThumbnail) {
    // The pointer may stray 34 pixels past the bar's ends and 136 to its sides before the drag is
    // suspended.
    const TRect track = kind_ == sbHorizontal ? pg::InflateRect(ClientRect(), 34, 136)
                                              : pg::InflateRect(ClientRect(), 136, 34);
    if (!UnlimitedTracking && !pg::PtInRect(track, p)) {
      // The press itself stays active, so coming back inside the limits resumes the drag from the
      // original press point.
      SetPosition(saved_position_);
      if (!*alive) return;
      DoScroll(scTrack);
      if (!*alive) return;
      // The drag moved the rectangles by pixels, even where the position did not change, so they
      // are laid out again from position_.
      view_info_->CalculateThumb();
      RepaintBar();
      return;
    }
    TcxScrollBarViewInfo& v = *view_info_;
    const bool vertical = kind_ == sbVertical;
    const int delta = vertical ? y - down_point_.Y : x - down_point_.X;
    const int len = vertical ? v.ThumbnailRect.Height() : v.ThumbnailRect.Width();
    const int lo = vertical ? v.TopLeftArrowRect.Bottom : v.TopLeftArrowRect.Right;
    const int hi = (vertical ? v.BottomRightArrowRect.Top : v.BottomRightArrowRect.Left) - len;
    const int origin = vertical ? saved_thumb_origin_.Y : saved_thumb_origin_.X;
    // The start is the saved origin plus the whole distance from the press point, so clamping at
    // an end adds no drift: origin 40, press at 45 and pointer at 60 give 55. std::max keeps the
    // bounds in order, as std::clamp requires.
    const int start = std::clamp(pg::SaturateToInt32(int64_t{origin} + delta), lo, std::max(lo, hi));
    if (vertical) {
      v.ThumbnailRect = pg::Rect(0, start, Width(), start + len);
      v.PageUpRect = pg::Rect(0, lo, Width(), start);
      v.PageDownRect = pg::Rect(0, start + len, Width(), v.BottomRightArrowRect.Top);
    } else {
      v.ThumbnailRect = pg::Rect(start, 0, start + len, Height());
      v.PageUpRect = pg::Rect(lo, 0, start, Height());
      v.PageDownRect = pg::Rect(start + len, 0, v.BottomRightArrowRect.Left, Height());
    }
    RepaintBar();
    const int pos = PositionFromThumb();
    // Several pixels can map to one position; those moves repaint the thumb but do not call the
    // handler.
    if (pos != position_) {
      position_ = std::clamp(pos, min_, max_);
      DoScroll(scTrack);
    }
    return;
  }
  const TcxPainterScrollBarPart part = GetPartAt(p);
  if (pressed_part_ != sbpNone) timer_->SetEnabled(part == pressed_part_);
  if (part != hot_part_) {
    hot_part_ = part;
    if (IsHotTrack()) Invalidate();
  }
}

void TcxScrollBar::MouseUp(pg::TMouseButton button, pg::TShiftState shift, int x, int y) {
  const std::shared_ptr<bool> alive = alive_;
  pg::TCustomControl::MouseUp(button, shift, x, y);
  if (!*alive) return;
  // Releasing any button ends the press, as the button is not checked.
  CancelScroll();
  if (!*alive) return;
  // CancelScroll clears the hot part, so the one under the pointer is found again here.
  hot_part_ = GetPartAt({x, y});
}

void TcxScrollBar::CancelScroll() {
  if (pressed_part_ == sbpNone) return;
  const std::shared_ptr<bool> alive = alive_;
  if (pressed_part_ == sbpThumbnail) {
    // The dragged thumb's place becomes the final position before the handler hears scPosition.
    SetPosition(PositionFromThumb());
    if (!*alive) return;
    DoScroll(scPosition);
    if (!*alive) return;
  }
  timer_->SetEnabled(false);
  // The press is cleared before scEndScroll is sent, so a CancelScroll reached from that handler
  // returns at its first line.
  pressed_part_ = hot_part_ = sbpNone;
  DoScroll(scEndScroll);
  if (!*alive) return;
  // The thumb snaps from its pixel place to that of the position: with range 0 to 10, no page and
  // a free track of 100, a thumb dropped at 47 gives position 5 and moves to 50.
  view_info_->CalculateThumb();
  Invalidate();
}

void TcxScrollBar::WndProc(pg::TMessage& m) {
  const std::shared_ptr<bool> alive = alive_;
  switch (m.Msg) {
    case pg::CN_HSCROLL:
    case pg::CN_VSCROLL:
      DoScroll(static_cast<TScrollCode>(m.WParam & 0xFFFF));
      return;
    case pg::WM_ERASEBKGND:
      // The background is reported as erased because Paint covers the whole client area from the
      // buffer; erasing first would cause flicker.
      m.Result = 1;
      return;
    case pg::WM_CANCELMODE:
    case pg::WM_CAPTURECHANGED:
      CancelScroll();
      break;
    case pg::CM_VISIBLECHANGED:
      if (!Visible()) CancelScroll();
      break;
    case pg::CM_ENABLEDCHANGED:
      if (!Enabled()) CancelScroll();
      // The thumb exists only while the bar is enabled, so a change of that state needs a new
      // layout as well as a repaint.
      view_info_->CalculateEx();
      Invalidate();
      break;
    case pg::CM_MOUSEENTER:
    case pg::CM_MOUSELEAVE:
      // A thumb being dragged stays hot when the pointer leaves the bar, which keeps its pressed
      // look.
      if (m.Msg == pg::CM_MOUSELEAVE && pressed_part_ != sbpThumbnail) hot_part_ = sbpNone;
      if (IsHotTrack() || (pressed_part_ != sbpNone && pressed_part_ != sbpThumbnail)) Invalidate();
      break;
    case pg::CM_SYSCOLORCHANGE:
      RebuildPagePatterns();
      break;
    case pg::CN_CTLCOLORSCROLLBAR:
      RebuildPagePatterns();
      m.Result = pg::DefWindowProc(0, m.Msg, m.WParam, m.LParam);
      return;
    case pg::CM_CTL3DCHANGED:
      LookAndFeelChanged();
      break;
    default:
      break;
  }
  // The cancel paths above can run handlers that destroy the control, so the inherited processing
  // is skipped in that case.
  if (*alive) pg::TCustomControl::WndProc(m);
}

void TcxScrollBar::Paint() {
  // Everything is drawn into the off-screen bitmap and copied in one step, so partly drawn states
  // do not reach the screen.
  DrawScrollBarParts(buffer_canvas_.get());
  Canvas()->Handle()->BitBlt(0, 0, Width(), Height(), bitmap_.Canvas()->Handle(), 0, 0, pg::SRCCOPY);
}

void TcxScrollBar::DrawScrollBarParts(TcxCanvas* canvas) {
  const TcxScrollBarViewInfo& v = *view_info_;
  DrawScrollBarBackground(canvas, ClientRect());
  DrawScrollBarPart(canvas, v.TopLeftArrowRect, sbpLineUp);
  DrawScrollBarPart(canvas, v.BottomRightArrowRect, sbpLineDown);
  if (!pg::IsRectEmpty(v.ThumbnailRect)) DrawScrollBarPart(canvas, v.ThumbnailRect, sbpThumbnail);
  if (!pg::IsRectEmpty(v.PageUpRect)) DrawScrollBarPart(canvas, v.PageUpRect, sbpPageUp);
  if (!pg::IsRectEmpty(v.PageDownRect)) DrawScrollBarPart(canvas, v.PageDownRect, sbpPageDown);
}

void TcxScrollBar::DrawScrollBarBackground(TcxCanvas* canvas, const TRect& r) {
  Painter()->DrawScrollBarBackground(canvas, r, kind_ == sbHorizontal);
}

void TcxScrollBar::DrawScrollBarPartEx(TcxCanvas* canvas, const TRect& r, TcxPainterScrollBarPart part,
                                       TcxPainterButtonState state) {
  Painter()->DrawScrollBarPart(canvas, kind_ == sbHorizontal, r, part, state);
}

void TcxScrollBar::DrawScrollBarPart(TcxCanvas* canvas, const TRect& r, TcxPainterScrollBarPart part) {
  TcxPainterButtonState state = cxbsNormal;
  if (!Enabled()) {
    state = cxbsDisabled;
  } else if (part == hot_part_) {
    if (pressed_part_ != sbpNone) {
      // The pressed look needs the pointer on the pressed part: once it moves off, hot_part_
      // differs and both parts are drawn normal.
      state = part == pressed_part_ ? cxbsPressed : cxbsNormal;
    } else {
      state = InState(platform::classlib::csDesigning) ? cxbsNormal : cxbsHot;
    }
  }
  // Without hot tracking the thumb keeps its normal look even while it is dragged.
  if (part == sbpThumbnail && !IsHotTrack()) state = cxbsNormal;
  DrawScrollBarPartEx(canvas, r, part, state);
}

}  // namespace ui::core
