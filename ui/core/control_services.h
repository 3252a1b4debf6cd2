// Process-wide services of the library's controls: the shared timer
// window and TcxTimer, mouse tracking, the settings listener, the library
// cursors and the window, focus and character routines.
//
// TcxTimer arming: a timer runs a platform timer on the one shared timer
// window (identifier = the timer) exactly while it is Enabled, has OnTimer
// and the platform armed it. Setting Enabled to another value, Interval to
// another non-zero value (0 is ignored) or OnTimer (always) stops and
// starts it again; destruction stops it.
//
// Mouse tracking: StartMouseTracking keeps one 10 ms tracking timer per
// caller; when the cursor leaves the caller (IcxMouseTrackingCaller2's
// PtInCaller, else the screen bounds) or the control becomes unusable
// (disabled, without a window, or freed), the tracking ends, then the
// control receives CM_MOUSELEAVE and the caller MouseLeave (either may
// start tracking again). At shut-down the remaining trackers are freed
// silently. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classlib/component.h"
#include "platform/classlib/notify_event.h"
#include "platform/gui/win_control.h"

namespace ui::core {

using platform::gui::TCursor;
using platform::gui::TPoint;
using platform::gui::TRect;
using platform::gui::TWinControl;

class TcxTimer : public platform::classlib::TComponent {
  QVD_CLASS(TcxTimer, platform::classlib::TComponent)

 public:
  explicit TcxTimer(TComponent* owner);
  ~TcxTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t value);
  void SetOnTimer(platform::classlib::TNotifyEvent handler);
  bool Armed() const { return armed_; }

  platform::classlib::TNotifyEvent OnTimer;  // read; set through SetOnTimer
  virtual void Timer();

 private:
  void Stop();
  void Start();
  bool enabled_ = true;
  uint32_t interval_ = 1000;
  bool armed_ = false;
};

// The caller of mouse tracking; PtInCaller is the second interface's query
// (point in the control's client coordinates), asked when HasPtInCaller.
class IcxMouseTrackingCaller {
 public:
  virtual void MouseLeave() = 0;
  virtual bool HasPtInCaller() const { return false; }
  virtual bool PtInCaller(TPoint p) { return false; }

 protected:
  ~IcxMouseTrackingCaller() = default;
};

void StartMouseTracking(TWinControl* control, const TRect& bounds, IcxMouseTrackingCaller* caller);
void StopMouseTracking(IcxMouseTrackingCaller* caller);
bool IsMouseTracking(IcxMouseTrackingCaller* caller);
int MouseTrackingCount();

// Settings listeners: WM_SETTINGCHANGE with wParam 42 posts 0x8065 to
// every listening control that has a handle.
inline constexpr uint32_t CM_NCSIZECHANGED = 0x8065;
void AddSettingsListener(TWinControl* control);
void RemoveSettingsListener(TWinControl* control);
bool IsSettingsListener(TWinControl* control);
platform::gui::HWND SettingsWindow();

// Routines.
bool IsPointInDragThreshold(TPoint origin, int x, int y);
// 0 released, 1 drag started, 2 cancelled (Escape or capture lost).
int DragDetectLoop(TWinControl* control);
bool IsNumericChar(char c, int kind);
inline bool IsPrintableChar(char c) { return static_cast<uint8_t>(c) >= 32; }
std::string StripAccelChars(const std::string& s, bool replace_trailing = false);
std::u16string StripAccelChars(const std::u16string& s, bool replace_trailing = false);
uint32_t ShiftStateToKeys(platform::gui::TShiftState shift);
bool IsCtrlPressed();
platform::gui::TPoint GetMouseCursorPos();
bool IsWindowEnabledDeep(TWinControl* control);
bool IsChildOrSelf(TWinControl* parent, TWinControl* control);
void EmptyProcedure();

// Library cursors: 2100 to 2115 and -2099 (the hand).
enum : TCursor {
  crDragCopy = 2100, crFullScroll = 2101, crHorScroll = 2102, crVerScroll = 2103, crUpScroll = 2104,
  crRightScroll = 2105, crDownScroll = 2106, crLeftScroll = 2107, crRemove = 2108, crVertSize = 2109,
  crHorzSize = 2110, crMultiDrag = 2111, crNoDrop = 2112, crDrag = 2113, crHand = -2099,
  crColorPicker = 2114, crMultiDragCopy = 2115,
};
uint32_t ControlServicesMessage(int index);  // the two registered messages

void StartControlServices();
void StopControlServices();

}  // namespace ui::core
