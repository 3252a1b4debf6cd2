// TcxScrollBar: a self-drawn scroll bar. Its view info lays the parts out
// (arrows, thumb, page areas), the bar hit-tests the mouse against them,
// scrolls by arrows and pages with auto-repeat (first step at the press,
// the next after 400 ms, then every 60 ms while the cursor stays on the
// pressed part) and by dragging the thumb (inside the client rectangle
// widened by 136 pixels across and 34 along the bar, unless
// UnlimitedTracking), and paints every part through its look-and-feel's
// painter into a buffer bitmap.
//
// Range invariant: Min <= Max and Max - Min >= PageSize (checked in 64
// bits); SetScrollParameters raises EInvalidOperation "Scrollbar property
// out of range" otherwise and changes nothing. Position stays in [Min, Max].
// GUI thread only.
#pragma once

#include <memory>

#include "platform/gui/win_control.h"
#include "ui/core/control_services.h"
#include "ui/core/look_and_feel.h"

namespace ui::core {

enum TScrollBarKind : uint8_t { sbHorizontal, sbVertical };
enum TScrollCode : uint8_t { scLineUp, scLineDown, scPageUp, scPageDown, scPosition, scTrack, scTop, scBottom, scEndScroll };
using TScrollEvent = std::function<void(platform::classlib::TObject* sender, TScrollCode code, int& pos)>;

class TcxScrollBar;

class TcxScrollBarViewInfo {
 public:
  explicit TcxScrollBarViewInfo(TcxScrollBar* bar) : bar_(bar) {}
  virtual ~TcxScrollBarViewInfo() = default;
  virtual void Calculate();
  virtual void CalculateEx() { Calculate(); }
  void CalculateThumb();

  TcxScrollBar* ScrollBar() const { return bar_; }
  TRect BottomRightArrowRect, PageDownRect, PageUpRect, ThumbnailRect, TopLeftArrowRect;
  int MinThumbSize = 8;

 private:
  TcxScrollBar* bar_;
};

class TcxScrollBar : public platform::gui::TCustomControl {
  QVD_CLASS(TcxScrollBar, platform::gui::TCustomControl)

 public:
  explicit TcxScrollBar(TComponent* owner);
  ~TcxScrollBar() override;

  void SetScrollParameters(int min, int max, bool redraw, int page_size, int position);
  int Min() const { return min_; }
  int Max() const { return max_; }
  int PageSize() const { return page_size_; }
  int Position() const { return position_; }
  void SetMin(int v) { SetScrollParameters(v, max_, true, page_size_, position_); }
  void SetMax(int v) { SetScrollParameters(min_, v, true, page_size_, position_); }
  void SetPageSize(int v) { SetScrollParameters(min_, max_, true, v, position_); }
  void SetPosition(int v) { SetScrollParameters(min_, max_, true, page_size_, v); }
  int16_t SmallChange = 1;
  int16_t LargeChange = 1;
  bool UnlimitedTracking = false;

  TScrollBarKind Kind() const { return kind_; }
  void SetKind(TScrollBarKind value);
  TcxLookAndFeel* LookAndFeel() { return look_and_feel_.get(); }
  void SetLookAndFeel(TcxLookAndFeel* value) { look_and_feel_->Assign(value); }
  bool Ctl3D() const { return ctl3d_; }
  void SetCtl3D(bool value);
  TcxCustomLookAndFeelPainterClass Painter() const;
  TcxScrollBarViewInfo* ViewInfo() const { return view_info_.get(); }

  platform::classlib::TNotifyEvent OnChange;
  TScrollEvent OnScroll;

  // Part at a client point: 0 none, 1 first arrow, 2 second arrow, 3 thumb,
  // 4 page before, 5 page after.
  TcxPainterScrollBarPart GetPartAt(TPoint p) const;
  int PositionFromThumb() const;
  void DoScroll(TScrollCode code);
  TcxPainterScrollBarPart PressedPart() const { return pressed_part_; }
  TcxPainterScrollBarPart HotPart() const { return hot_part_; }
  TcxTimer* RepeatTimer() const { return timer_.get(); }

  void SetBounds(int left, int top, int width, int height) override;
  void WndProc(platform::gui::TMessage& message) override;

 protected:
  virtual void Change();
  virtual void DrawScrollBarParts(TcxCanvas* canvas);
  virtual void DrawScrollBarBackground(TcxCanvas* canvas, const TRect& r);
  virtual void DrawScrollBarPartEx(TcxCanvas* canvas, const TRect& r, TcxPainterScrollBarPart part,
                                   TcxPainterButtonState state);
  virtual void DrawScrollBarPart(TcxCanvas* canvas, const TRect& r, TcxPainterScrollBarPart part);
  virtual bool IsHotTrack() const;
  virtual void Scroll(TScrollCode code, int& pos);
  virtual int GetMinThumbSize() const;
  virtual void LookAndFeelChanged();
  void Paint() override;
  void MouseDown(platform::gui::TMouseButton button, platform::gui::TShiftState shift, int x, int y) override;
  void MouseMove(platform::gui::TShiftState shift, int x, int y) override;
  void MouseUp(platform::gui::TMouseButton button, platform::gui::TShiftState shift, int x, int y) override;

  void CancelScroll();

 private:
  void OnTimerTick();
  void ScrollStep(TcxPainterScrollBarPart part);
  void RepaintBar();
  TRect TrackRect() const;

  int min_ = 0, max_ = 100, page_size_ = 0, position_ = 0;
  TScrollBarKind kind_ = sbHorizontal;
  bool ctl3d_ = true;
  std::unique_ptr<TcxLookAndFeel> look_and_feel_;
  std::unique_ptr<TcxScrollBarViewInfo> view_info_;
  std::unique_ptr<TcxTimer> timer_;
  platform::gui::TBitmap bitmap_;
  std::unique_ptr<TcxCanvas> buffer_canvas_;
  TPoint down_point_;
  int saved_position_ = 0;
  TPoint saved_thumb_origin_;
  TcxPainterScrollBarPart pressed_part_ = sbpNone;
  TcxPainterScrollBarPart hot_part_ = sbpNone;
  // False once the bar is destroyed: the scroll and change events may free
  // the bar, so the handlers that raise them hold a copy and stop.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui::core
