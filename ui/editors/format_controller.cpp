/*
 * Holds the one format controller and the rebuild that derives the editors' masks, expressions and
 * display formats from the current format settings. A change arrives as a window message or as a
 * translation callback; both lead to FormatChanged, which rebuilds first and then tells the
 * listeners, so they read the new formats. Listeners are held as bare pointers and must remove
 * themselves before they die. The last unit stop deletes the controller.
 */
#include "ui/editors/format_controller.h"

#include <algorithm>
#include <cstring>

#include "platform/unit_counter.h"
#include "ui/core/resource_strings.h"

namespace ui::editors {

namespace gui = platform::gui;

namespace {

platform::UnitCounter format_controller_unit_counter;
TcxFormatController* format_controller = nullptr;
bool update_format_settings = true;

}  // namespace

bool UpdateFormatSettings() { return update_format_settings; }
void SetUpdateFormatSettings(bool value) { update_format_settings = value; }

TcxFormatController::TcxFormatController() {
  ui::core::GetResourceStringsRepository()->AddListener(this);
  if (format_controller == nullptr) format_controller = this;
  Rebuild();
}

TcxFormatController::~TcxFormatController() {
  // The window's handler captures this object, so the window must go before the object does, even
  // if listeners are still on the list.
  if (window_ != 0) gui::DeallocateHWnd(window_);
  ui::core::GetResourceStringsRepository()->RemoveListener(this);
  if (format_controller == this) format_controller = nullptr;
}

pc::HRESULT TcxFormatController::QueryInterface(const pc::TGUID& iid, void** obj) {
  // No reference is added: _AddRef and _Release are stubs here, so a pointer obtained this way
  // does not keep the controller alive.
  if (iid == IdxLocalizerListener::IID || iid == pc::IInterface::IID) {
    *obj = static_cast<IdxLocalizerListener*>(this);
    return pc::S_OK;
  }
  *obj = nullptr;
  return pc::E_NOINTERFACE;
}

void TcxFormatController::Rebuild() {
  if (format_controller == nullptr) format_controller = this;
  const TcxFormatSettings& s = cxFormatSettings();
  currency_format_ = CurrencyFormatOf(s);
  // The settings count from Monday as 0, the controller from Sunday as 0: Monday 0 becomes 1, and
  // Sunday 6 becomes 7 % 7 = 0.
  first_week_day_ = (s.FirstDayOfWeek + 1) % 7;
  edit_date_format_ = EditDateFormatOf(s.ShortDateFormat);
  // The token lists must be filled before the masks, expressions and display formats below, which
  // are built from them.
  TokenizeDateFormat(s.ShortDateFormat, date_tokens_, s);
  TokenizeDateFormat(s.LongTimeFormat, time_tokens_, s);
  TokenizeDateFormat(s.ShortDateFormat + " " + s.LongTimeFormat, date_time_tokens_, s);
  date_edit_mask_ = StandardMaskOfTokens(date_tokens_, s);
  date_mask_for_editing_ = date_edit_mask_;
  const std::string date_expr = DateRegExprOfTokens(date_tokens_, s);
  // Without a date expression the date-time one is emptied too, even if the time format could be
  // expressed.
  if (date_expr.empty()) {
    date_reg_expr_.clear();
    date_time_reg_expr_.clear();
  } else {
    date_reg_expr_ = BuildSmartDateExpression(date_expr, false);
    const std::string time_expr = TimeRegExprOfTokens(time_tokens_, s);
    // The time part is optional: with date D and time T the result is "D ' '(T)?", where the
    // quoted space stands outside the optional group. With no time expression it is D alone.
    const std::string date_time_expr = time_expr.empty() ? date_expr : date_expr + " ' '(" + time_expr + ")?";
    date_time_reg_expr_ = BuildSmartDateExpression(date_time_expr, true);
  }
  date_time_edit_mask_ = StandardMaskOfTokens(date_time_tokens_, s);
  date_display_format_ = DisplayFormatOfTokens(date_tokens_);
  date_time_display_format_ = DisplayFormatOfTokens(date_time_tokens_);
}

void TcxFormatController::FormatChanged() {
  Rebuild();
  // A listener may remove itself while being told.
  const std::vector<pc::IInterface*> listeners = listeners_;
  for (pc::IInterface* l : listeners) {
    // The loop runs over a copy, so this check against the live list skips a listener that an
    // earlier one removed and that may be gone by now. Listeners added meanwhile are first told at
    // the next change.
    if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) continue;
    void* p = nullptr;
    if (l->QueryInterface(IcxFormatControllerListener::IID, &p) == pc::S_OK && p != nullptr) {
      static_cast<IcxFormatControllerListener*>(p)->FormatChanged();
    }
  }
}

void TcxFormatController::NotifyTimeChanged() {
  const std::vector<pc::IInterface*> listeners = listeners_;
  for (pc::IInterface* l : listeners) {
    if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) continue;
    void* p = nullptr;
    // Listeners that do not offer this second interface are passed over; they still get
    // FormatChanged if they offer the first.
    if (l->QueryInterface(IcxFormatControllerListener2::IID, &p) == pc::S_OK && p != nullptr) {
      static_cast<IcxFormatControllerListener2*>(p)->TimeChanged();
    }
  }
}

void TcxFormatController::AddListener(pc::IInterface* listener) {
  if (listener == nullptr || std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
  listeners_.push_back(listener);
  if (window_ == 0) window_ = gui::AllocateHWnd([this](gui::TMessage& m) { WndProc(m); });
}

void TcxFormatController::RemoveListener(pc::IInterface* listener) {
  std::erase(listeners_, listener);
  if (listeners_.empty() && window_ != 0) {
    gui::DeallocateHWnd(window_);
    window_ = 0;
  }
}

void TcxFormatController::WndProc(gui::TMessage& message) {
  // LParam carries the address of the section name, so it is tested for null before strcmp reads
  // it.
  if (message.Msg == WM_WININICHANGE && message.WParam == 0 && message.LParam != 0 &&
      std::strcmp(reinterpret_cast<const char*>(message.LParam), "intl") == 0) {
    // With the switch off the message is still consumed, but settings and formats stay as they
    // are. With it on, the refresh must precede FormatChanged, whose rebuild reads the settings.
    if (update_format_settings) {
      RefreshFormatSettings();
      FormatChanged();
    }
    return;
  }
  if (message.Msg == WM_TIMECHANGE) {
    NotifyTimeChanged();
    return;
  }
  message.Result = gui::DefWindowProc(window_, message.Msg, message.WParam, message.LParam);
}

TcxFormatController* cxFormatController() {
  // The result of new is not lost: the constructor stores the object in format_controller, and
  // StopFormatControllerUnit deletes it.
  if (format_controller == nullptr) new TcxFormatController();  // registers itself
  return format_controller;
}

TcxFormatController* cxExistingFormatController() { return format_controller; }

void StartFormatControllerUnit() { format_controller_unit_counter.Start(); }

void StopFormatControllerUnit() {
  if (!format_controller_unit_counter.Stop()) return;
  delete format_controller;
  format_controller = nullptr;
}

}  // namespace ui::editors
