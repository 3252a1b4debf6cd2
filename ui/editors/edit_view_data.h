// TcxCustomEditViewData turns an editor's settings, style and situation
// (bounds, mouse, focus, enabled and in-place flags) into a filled view
// info: effective border and button styles, frame, client and text
// rectangles, button rectangles and states, colours, and the editor's
// sizes. The settings make one for each calculation (CreateViewData).
//
// Layout: the client rectangle is the bounds less the border extent; the
// visible buttons are laid out in it from the last to the first, a
// left-aligned one from the left, any other from the right (so of two
// right-aligned buttons the last is rightmost). A button wider than what
// is left keeps its bounds; its visible bounds are clipped to the area.
// With the buttons-fill flag the leftover width is spread over the
// stretchable buttons (or all, when none is).
//
// Every rectangle sum saturates at the 32-bit limits: sizing lays an
// editor out in the bounds (0, 0, 2147483647, 2147483647).
//
// There is no native theme engine here: NativeThemeAvailable answers the
// NativeThemeForTests flag (False), so the classic path is taken.
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/gui/win_control.h"
#include "ui/core/container.h"
#include "ui/editors/edit_properties.h"
#include "ui/editors/edit_style.h"
#include "ui/editors/edit_view_info.h"

namespace ui::editors {

// The client-extent record (41 bytes in the stored form: two rectangles, a
// flags byte, two 32-bit corrections).
struct TcxEditClientExtent {
  TRect ContentOffset;
  TRect TextMargins;
  uint8_t Flags = 2;  // bit 0 adds the text flag 16 to the drawing flags
  int32_t HorzCorrection = 0;
  int32_t VertCorrection = 0;
};

// The size settings of an editor (-1: not fixed).
struct TcxEditSizeProperties {
  int Height = -1;
  int MaxLineCount = 0;
  int Width = -1;
};

inline constexpr int32_t kMaxEditBound = 2147483647;

// r less the extents of each side (left, top, right, bottom of `e`), and
// grown by them; both saturate.
TRect DeflateRectByExtent(const TRect& r, const TRect& e);
TRect InflateRectByExtent(const TRect& r, const TRect& e);

class TcxCustomEditViewData : public TPersistent {
  QVD_CLASS(TcxCustomEditViewData, TPersistent)

 public:
  TcxCustomEditViewData(TcxCustomEditProperties* properties, TcxCustomEditStyle* style, bool inplace);

  TcxCustomEditProperties* Properties;
  TcxCustomEditStyle* Style;
  bool IsInplace;
  bool Enabled = true;
  bool Focused = false;
  bool PreviewMode = false;
  bool IsDesigning = false;
  TColor BackgroundColor = platform::gui::clDefault;
  TColor TextColor = platform::gui::clDefault;
  ui::core::TcxContainerState ContainerState = ui::core::csNormal;
  TAlignment HorzAlignment = taLeftJustify;
  TcxEditVertAlignment VertAlignment = taTopJustify;
  int ButtonVisibleCount = 0;
  ui::core::TcxContainer* Edit = nullptr;  // the owning editor, when any
  int HScrollBarHeight = 0;                 // 0: no horizontal scroll bar shown
  int VScrollBarWidth = 0;
  bool ButtonsFill = false;
  TRect InplaceBorderExtent;
  TcxEditClientExtent ClientExtent;
  // The editor's mouse situation.
  int CaptureButton = -1;              // the button holding the mouse capture
  bool CaptureHeldElsewhere = false;   // another window holds the capture
  int PreviousPressedButton = -1;      // pressed in the previous calculation
  bool NativeThemeForTests = false;
  std::function<void(TcxCustomEditViewData* sender, int index, int& state)> OnGetButtonState;

  // Slots.
  virtual int GetButtonNativeState(int state) const;
  virtual bool CanPressButton(int) const { return true; }
  virtual ui::core::TcxContainerState GetContainerState(const TRect& bounds, TPoint p, bool capture) const;
  virtual TRect GetTextMargins() const;
  virtual int GetEditNativeState() const;
  virtual void InitFromProperties();
  virtual void InitEditClientExtent();
  virtual void Reset();
  virtual void EmptyDisplayText() {}
  virtual void GetButtonsContentAndFrameSizes(TcxCanvas* canvas, const TcxEditSizeProperties& size_properties,
                                              TcxCustomEditViewInfo* view_info, TSize& content, TSize& frame);
  virtual TSize GetEditContentSize(TcxCanvas*, const TypedVariant&) { return TSize{0, 0}; }
  virtual bool IsButtonReallyForcedEnabled(int) const { return false; }
  virtual void Calculate(TcxCanvas* canvas, const TRect& bounds, TPoint p, platform::gui::TMouseButton button,
                         platform::gui::TShiftState shift, TcxCustomEditViewInfo* view_info, bool is_mouse_event);
  virtual void CalculateButtonBounds(TcxCanvas* canvas, TcxCustomEditViewInfo* view_info, int index,
                                     TRect& area);
  virtual void CalculateButtonsViewInfo(TcxCanvas* canvas, TRect& area, TPoint p, platform::gui::TMouseButton button,
                                        platform::gui::TShiftState shift, TcxCustomEditViewInfo* view_info,
                                        bool is_mouse_event);
  virtual void CalculateButtonViewInfo(TcxCanvas* canvas, TcxCustomEditViewInfo* view_info, int index,
                                       int button_index);
  virtual void StretchButtons(TcxCustomEditViewInfo* view_info, int buttons_area_width, int leftover);
  virtual void PrepareDisplayText(TcxCustomEditViewInfo*) {}
  virtual TColor GetBorderColor() const;
  virtual TRect GetBorderExtent() const;
  virtual TRect GetBorderWidths(int width) const;
  virtual TcxEditBorderStyle GetPaintedBorderStyle() const;
  virtual TRect GetContentMargins() const;
  virtual TRect GetTextAreaFrame(TcxCustomEditViewInfo* view_info) const;
  virtual void GetEditSizes(TcxCanvas* canvas, const TcxEditSizeProperties& size_properties,
                            TcxCustomEditViewInfo* view_info, TSize& content, TSize& frame);
  // The size of an editor showing `value`, for automatic sizing (width < 0:
  // no limit; view_info laid out here when null): here the frame with the
  // buttons' content; text editors measure their text as well.
  virtual TSize GetEditSize(TcxCanvas* canvas, int width, const TypedVariant& value,
                            TcxCustomEditViewInfo* view_info = nullptr);
  virtual TSize GetMinTextSize(TcxCanvas* canvas, const TypedVariant& value);
  virtual TSize GetTextMarginsSum() const;
  virtual bool HasShadow() const;
  virtual bool IsButtonFixed(int) const { return false; }
  virtual bool NativeThemeAvailable() const { return NativeThemeForTests; }

  // The resolved styles.
  TcxEditButtonStyle GetButtonStyle() const;
  TcxEditPopupBorderStyle GetPopupBorderStyle() const;
  // The border style the view info draws.
  TcxEditBorderStyle GetViewInfoBorderStyle() const;
  // The hot-track mode of the view info for a container state.
  ui::core::TcxContainerHotState GetHotState(ui::core::TcxContainerState state) const;

 protected:
  bool IgnoresMouse() const { return PreviewMode || IsDesigning; }
  TcxEditBorderStyle StyleBorderStyle() const;
  ui::core::TcxLookAndFeelKind LookAndFeelKind() const;

 private:
  // Per calculation: the mouse, and the side bookkeeping of slot 17.
  TPoint mouse_;
  platform::gui::TMouseButton mouse_button_ = platform::gui::mbLeft;
  platform::gui::TShiftState shift_ = 0;
  bool mouse_event_ = false;
};

}  // namespace ui::editors
