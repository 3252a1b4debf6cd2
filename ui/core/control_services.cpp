/*
 * Shares one state record and two message windows among the controls, each window allocated on
 * first need. One window turns WM_TIMER into a call on the matching TcxTimer, the other tells
 * registered controls about a settings change. Mouse tracking is built on the timers: a tracker
 * polls the cursor and ends itself once the pointer is gone. Starts and stops of the services are
 * counted, and after the last stop no timer arms and no tracking begins until a new start.
 */
#include "ui/core/control_services.h"

#include <QCursor>
#include <algorithm>
#include <locale>
#include <memory>
#include <vector>

#include "platform/gui/message_window.h"
#include "ui/core/message_windows.h"

namespace ui::core {

namespace pg = platform::gui;

namespace {

struct Services {
  bool finalizing = false;
  pg::HWND timer_window = 0;
  // Not owned. A timer is in here exactly while its armed_ is true, and its destructor takes it
  // out.
  std::vector<TcxTimer*> armed;
  pg::HWND settings_window = 0;
  std::vector<TWinControl*> listeners;
  uint32_t messages[2] = {0, 0};
};
// Built on first call, so it is ready even for a caller running during static initialization.
Services& S() {
  static Services s;
  return s;
}
int init_count = 0;

void TimerWndProc(pg::TMessage& m) {
  if (m.Msg != pg::WM_TIMER) {
    m.Result = pg::DefWindowProc(S().timer_window, m.Msg, m.WParam, m.LParam);
    return;
  }
  auto& armed = S().armed;
  // The timer identifier is the object's address. It is only compared with the armed list and not
  // dereferenced, so a tick that arrives after its timer was stopped matches nothing and is
  // dropped.
  for (TcxTimer* t : armed) {
    if (reinterpret_cast<uintptr_t>(t) == m.WParam) {
      t->Timer();
      // Leave at once: the handler may have armed, stopped or freed timers, which changes the
      // vector this loop walks.
      return;
    }
  }
}

pg::HWND TimerWindow() {
  if (S().finalizing) return 0;
  if (S().timer_window == 0) S().timer_window = pg::AllocateHWnd(TimerWndProc);
  return S().timer_window;
}

// One tracking timer per caller.
class TMouseTrackingTimer : public TcxTimer {
 public:
  TMouseTrackingTimer(TWinControl* control, const TRect& bounds, IcxMouseTrackingCaller* caller)
      : TcxTimer(nullptr),
        caller_(caller),
        control_(control),
        control_alive_(control != nullptr ? control->AliveFlag() : nullptr),
        bounds_(bounds) {
    // With no handler set yet this only stores the interval; SetOnTimer below then arms the timer,
    // already at 10 ms.
    SetInterval(10);
    SetOnTimer([this](platform::classlib::TObject*) { Tick(); });
  }
  IcxMouseTrackingCaller* Caller() const { return caller_; }

 private:
  void Tick();
  IcxMouseTrackingCaller* caller_;
  TWinControl* control_;
  std::shared_ptr<const bool> control_alive_;  // the control may go first
  TRect bounds_;
};

// Owns the trackers, at most one per caller because StartMouseTracking refuses a second.
std::vector<std::unique_ptr<TMouseTrackingTimer>>& Trackers() {
  static std::vector<std::unique_ptr<TMouseTrackingTimer>> list;
  return list;
}

void TMouseTrackingTimer::Tick() {
  if (control_ != nullptr && !*control_alive_) control_ = nullptr;  // a freed control is no longer usable
  const TPoint cursor = pg::GetCursorPos();
  bool inside;
  if (caller_->HasPtInCaller()) {
    inside = control_ != nullptr && control_->HandleAllocated() && caller_->PtInCaller(control_->ScreenToClient(cursor));
  } else {
    inside = pg::PtInRect(bounds_, cursor);
  }
  // Being inside is not enough: a disabled parent also ends the tracking, and a null control never
  // counts as usable.
  const bool usable = control_ != nullptr && control_->HandleAllocated() && IsWindowEnabledDeep(control_);
  if (inside && usable) return;
  TWinControl* leave_control = nullptr;
  if (control_ != nullptr && control_->HandleAllocated()) {
    const TPoint p = control_->ScreenToClient(cursor);
    // The control is told only if the cursor is outside its whole client area or it is unusable.
    // When PtInCaller reports a leave from just a part of the control, the caller alone hears of
    // it.
    if (!pg::PtInRect(control_->ClientRect(), p) || !usable) leave_control = control_;
  }
  // The tracking ends before anybody is told: the leave handlers may stop,
  // restart or free this tracker, so nothing of it is used after this line.
  IcxMouseTrackingCaller* caller = caller_;
  StopMouseTracking(caller);
  if (leave_control != nullptr) {
    leave_control->Perform(pg::CM_MOUSELEAVE, 0, reinterpret_cast<intptr_t>(leave_control));
  }
  caller->MouseLeave();
}

void SettingsWndProc(pg::TMessage& m) {
  try {
    if (m.Msg == pg::WM_SETTINGCHANGE && m.WParam == 42) {
      // The message is delivered at once on this thread and its handler
      // may free or add listeners: walk a copy and skip the ones gone.
      const std::vector<TWinControl*> listeners = S().listeners;
      for (TWinControl* c : listeners) {
        // Membership is tested by address before the pointer is used, so a control must leave the
        // list before it is freed.
        if (IsSettingsListener(c) && c->HandleAllocated()) {
          pg::SendNotifyMessage(c->Handle(), CM_NCSIZECHANGED, 0, 0);
        }
      }
      m.Result = 0;
      return;
    }
    m.Result = pg::DefWindowProc(S().settings_window, m.Msg, m.WParam, m.LParam);
  } catch (...) {
    // Exceptions stop here instead of passing through the window procedure into the message
    // dispatcher.
    m.Result = 0;
  }
}

// Indexes are distinct but shapes may repeat: crLeftScroll and crRightScroll both show the
// horizontal size cursor.
struct CursorDef {
  TCursor index;
  Qt::CursorShape shape;
};
// Our own cursor table: each library cursor drawn as the closest shape of
// the platform's set.
constexpr CursorDef kCursors[] = {
    {crDragCopy, Qt::DragCopyCursor},   {crFullScroll, Qt::SizeAllCursor}, {crHorScroll, Qt::SizeHorCursor},
    {crVerScroll, Qt::SizeVerCursor},   {crUpScroll, Qt::UpArrowCursor},   {crRightScroll, Qt::SizeHorCursor},
    {crDownScroll, Qt::SizeVerCursor},  {crLeftScroll, Qt::SizeHorCursor}, {crRemove, Qt::ForbiddenCursor},
    {crVertSize, Qt::SplitVCursor},     {crHorzSize, Qt::SplitHCursor},    {crMultiDrag, Qt::DragMoveCursor},
    {crNoDrop, Qt::ForbiddenCursor},    {crDrag, Qt::DragMoveCursor},      {crHand, Qt::PointingHandCursor},
    {crColorPicker, Qt::CrossCursor},   {crMultiDragCopy, Qt::DragCopyCursor},
};

}  // namespace

// --- TcxTimer ---------------------------------------------------------------

TcxTimer::TcxTimer(TComponent* owner) : TComponent(owner) {}
TcxTimer::~TcxTimer() { Stop(); }

// Must run while the timer window still exists, since the platform timer is identified by window
// and address together.
void TcxTimer::Stop() {
  if (!armed_) return;
  pg::KillTimer(S().timer_window, reinterpret_cast<uintptr_t>(this));
  armed_ = false;
  auto& a = S().armed;
  a.erase(std::remove(a.begin(), a.end(), this), a.end());
}

// Failure is silent: the timer stays unarmed until a later setter call tries again.
void TcxTimer::Start() {
  if (!enabled_ || armed_ || !OnTimer) return;
  const pg::HWND w = TimerWindow();
  if (w == 0) return;
  if (pg::SetTimer(w, reinterpret_cast<uintptr_t>(this), interval_) != 0) {
    armed_ = true;
    S().armed.push_back(this);
  }
}

void TcxTimer::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  // The pair serves both directions: when enabling, Stop finds nothing armed; when disabling,
  // Start returns early.
  Stop();
  Start();
}

// A change restarts the waiting period: 700 ms into a 1000 ms wait, setting 500 makes the next
// tick due 500 ms from now.
void TcxTimer::SetInterval(uint32_t value) {
  if (value == interval_ || value == 0) return;
  interval_ = value;
  Stop();
  Start();
}

// An empty handler leaves the timer stopped, because Start refuses to arm without one.
void TcxTimer::SetOnTimer(platform::classlib::TNotifyEvent handler) {
  OnTimer = std::move(handler);
  Stop();
  Start();
}

void TcxTimer::Timer() {
  if (OnTimer) OnTimer(this);
}

// --- Mouse tracking -----------------------------------------------------------

void StartMouseTracking(TWinControl* control, const TRect& bounds, IcxMouseTrackingCaller* caller) {
  if (S().finalizing || caller == nullptr || IsMouseTracking(caller)) return;
  TRect r = bounds;
  if (control != nullptr) {
    // Client bounds become screen bounds once, here. With the client origin at (100, 200), a 50 by
    // 20 rectangle at (0, 0) becomes (100, 200) to (150, 220); a later move of the control is not
    // followed. Without a control the bounds are taken as screen coordinates.
    const TPoint o = control->ClientToScreen({0, 0});
    r = pg::OffsetRect(r, o.X, o.Y);
  }
  Trackers().push_back(std::make_unique<TMouseTrackingTimer>(control, r, caller));
}

void StopMouseTracking(IcxMouseTrackingCaller* caller) {
  if (S().finalizing) return;
  auto& list = Trackers();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->Caller() == caller) {
      // Moved out first, so the tracker is destroyed on return, when the list is already
      // consistent.
      std::unique_ptr<TMouseTrackingTimer> gone = std::move(list[i]);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

bool IsMouseTracking(IcxMouseTrackingCaller* caller) {
  if (S().finalizing) return false;
  for (const auto& t : Trackers()) {
    if (t->Caller() == caller) return true;
  }
  return false;
}

int MouseTrackingCount() { return static_cast<int>(Trackers().size()); }

// --- Settings -----------------------------------------------------------------

void AddSettingsListener(TWinControl* control) {
  auto& l = S().listeners;
  // Kept unique, so a control gets one message per change.
  if (std::find(l.begin(), l.end(), control) != l.end()) return;
  l.push_back(control);
  if (S().settings_window == 0) S().settings_window = pg::AllocateHWnd(SettingsWndProc);
}

void RemoveSettingsListener(TWinControl* control) {
  auto& l = S().listeners;
  l.erase(std::remove(l.begin(), l.end(), control), l.end());
  // The window lives only as long as there are listeners; the next one added allocates it again.
  if (l.empty() && S().settings_window != 0) {
    pg::DeallocateHWnd(S().settings_window);
    S().settings_window = 0;
  }
}

bool IsSettingsListener(TWinControl* control) {
  auto& l = S().listeners;
  return std::find(l.begin(), l.end(), control) != l.end();
}

pg::HWND SettingsWindow() { return S().settings_window; }

// --- Routines -------------------------------------------------------------------

bool IsPointInDragThreshold(TPoint origin, int x, int y) {
  // Widened to 64 bits so extreme coordinates cannot overflow. The test is strict on both axes:
  // with a threshold of 5 and origin (10, 10), (14, 6) is inside and (15, 10) is not.
  const int64_t t = pg::MouseDragThreshold();
  return std::abs(int64_t{x} - origin.X) < t && std::abs(int64_t{y} - origin.Y) < t;
}

// Kind 0 or less takes digits and signs, 1 adds the decimal separator of the global C++ locale, 2
// and above add the exponent letter.
bool IsNumericChar(char c, int kind) {
  if ((c >= '0' && c <= '9') || c == '+' || c == '-') return true;
  const char decimal = std::use_facet<std::numpunct<char>>(std::locale()).decimal_point();
  if (kind >= 1 && c == decimal) return true;
  return kind >= 2 && (c == 'e' || c == 'E');
}

// Drops single ampersands and keeps one of each pair: "&File" gives "File", "A&&B" gives "A&B". A
// lone one at the end is dropped or becomes an underscore, so "Save&" gives "Save" or "Save_".
template <class S>
static S StripAccel(const S& s, bool replace_trailing) {
  S out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out.push_back(s[i]);
    } else if (i + 1 < s.size()) {
      if (s[i + 1] == '&') {
        out.push_back('&');
        ++i;
      }
    } else if (replace_trailing) {
      out.push_back('_');
    }
  }
  return out;
}

std::string StripAccelChars(const std::string& s, bool replace_trailing) { return StripAccel(s, replace_trailing); }
std::u16string StripAccelChars(const std::u16string& s, bool replace_trailing) {
  return StripAccel(s, replace_trailing);
}

uint32_t ShiftStateToKeys(pg::TShiftState shift) {
  uint32_t k = 0;
  if (shift & pg::ssShift) k |= pg::MK_SHIFT;
  if (shift & pg::ssCtrl) k |= pg::MK_CONTROL;
  if (shift & pg::ssLeft) k |= pg::MK_LBUTTON;
  if (shift & pg::ssRight) k |= pg::MK_RBUTTON;
  if (shift & pg::ssMiddle) k |= pg::MK_MBUTTON;
  return k;
}

// The sign bit of the key state is set while the key is down.
bool IsCtrlPressed() { return pg::GetAsyncKeyState(pg::VK_CONTROL) < 0; }
TPoint GetMouseCursorPos() { return pg::GetCursorPos(); }

bool IsWindowEnabledDeep(TWinControl* control) {
  for (TWinControl* c = control; c != nullptr; c = c->Parent()) {
    if (!c->Enabled()) return false;
  }
  // A null control skips the loop and must not pass as enabled.
  return control != nullptr;
}

bool IsChildOrSelf(TWinControl* parent, TWinControl* control) {
  if (parent == nullptr) return false;
  for (TWinControl* c = control; c != nullptr; c = c->Parent()) {
    if (c == parent) return true;
  }
  return false;
}

void EmptyProcedure() {}

// The mask keeps any index within the two slots, so 2 reads slot 0. Both hold 0 until the services
// are first started.
uint32_t ControlServicesMessage(int index) { return S().messages[index & 1]; }

// --- Unit ---------------------------------------------------------------------

void StartControlServices() {
  if (init_count++ != 0) return;
  S().finalizing = false;
  for (const CursorDef& c : kCursors) pg::SetScreenCursorShape(c.index, QCursor(c.shape));
  S().messages[0] = pg::RegisterWindowMessage("{B2CE3777-44D8-4998-9701-47BBBC10B656}");
  S().messages[1] = pg::RegisterWindowMessage("{B2CE3777-44D8-1321-4656-12C54AA613BB}");
  CreateSystemController();
}

void StopControlServices() {
  // A stop without a matching start is ignored.
  if (init_count == 0 || --init_count != 0) return;
  FreeSystemController();
  // Trackers left at exit are freed silently: an exception here would end
  // the process.
  Trackers().clear();
  // Set before the windows go, so that nothing run by the steps below can allocate the timer
  // window again.
  S().finalizing = true;
  if (S().settings_window != 0) pg::DeallocateHWnd(S().settings_window);
  S().settings_window = 0;
  S().listeners.clear();
  // Walks a copy because disabling a timer erases it from the armed list. These timers stay
  // disabled after a new start until their users enable them, and they must be killed before their
  // window is deallocated.
  for (TcxTimer* t : std::vector<TcxTimer*>(S().armed)) t->SetEnabled(false);
  if (S().timer_window != 0) pg::DeallocateHWnd(S().timer_window);
  S().timer_window = 0;
  S().armed.clear();
}

}  // namespace ui::core
