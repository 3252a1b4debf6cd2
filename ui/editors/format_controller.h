// The format controller: the one process-wide object that turns the
// user's format settings into the ready-made formats the editors use
// (currency and date display formats, standard edit masks and regular
// expressions for typing dates and date-times, the first day of the week),
// rebuilds them when the locale or the translated strings change, and tells
// its listeners.
//
// While it has listeners it keeps a hidden message window: WM_WININICHANGE
// (no flags, section "intl") re-reads the settings when the application
// follows format-setting changes, rebuilds and notifies; WM_TIMECHANGE
// tells the time-change listeners. GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/classlib/interfaces.h"
#include "platform/gui/message_window.h"
#include "ui/core/localizer_listener.h"
#include "ui/editors/date_tokens.h"

namespace ui::editors {

namespace pc = platform::classlib;

enum : uint32_t {
  WM_WININICHANGE = 0x001A,
  WM_TIMECHANGE = 0x001E,
};

// Told of every rebuild.
class IcxFormatControllerListener : public pc::IInterface {
 public:
  static constexpr pc::TGUID IID{0xA7F4B8B1, 0x6B3E, 0x4E6C, {0x9A, 0x0C, 0x4C, 0x3B, 0x2D, 0x51, 0x7E, 0x10}};
  virtual void FormatChanged() = 0;

 protected:
  ~IcxFormatControllerListener() = default;
};

// Offered besides the first by listeners that want system time changes.
class IcxFormatControllerListener2 : public pc::IInterface {
 public:
  static constexpr pc::TGUID IID{0x5E33A2A7, 0x0C77, 0x415F, {0xA3, 0x59, 0x11, 0x21, 0x03, 0xE5, 0x49, 0x37}};
  virtual void TimeChanged() = 0;

 protected:
  ~IcxFormatControllerListener2() = default;
};

// The resource-string repository's listener: a translation changed.
using IdxLocalizerListener = ui::core::IdxLocalizerListener;

class TcxFormatController final : public IdxLocalizerListener {
 public:
  TcxFormatController();
  ~TcxFormatController();
  TcxFormatController(const TcxFormatController&) = delete;
  TcxFormatController& operator=(const TcxFormatController&) = delete;

  const std::string& CurrencyFormat() const { return currency_format_; }
  const std::string& EditDateFormat() const { return edit_date_format_; }
  const std::string& DateEditMask() const { return date_edit_mask_; }
  const std::string& DateMaskForEditing() const { return date_mask_for_editing_; }
  const std::string& DateTimeEditMask() const { return date_time_edit_mask_; }
  const std::string& DateRegExpr() const { return date_reg_expr_; }
  const std::string& DateTimeRegExpr() const { return date_time_reg_expr_; }
  const std::string& DateDisplayFormat() const { return date_display_format_; }
  const std::string& DateTimeDisplayFormat() const { return date_time_display_format_; }
  int FirstWeekDay() const { return first_week_day_; }  // 0 Sunday .. 6 Saturday
  const TcxDateTokens& DateTokens() const { return date_tokens_; }
  const TcxDateTokens& TimeTokens() const { return time_tokens_; }
  const TcxDateTokens& DateTimeTokens() const { return date_time_tokens_; }

  // Rebuilds everything from the current format settings (no notification).
  void Rebuild();
  // Rebuilds and tells every listener.
  void FormatChanged();
  void NotifyTimeChanged();

  // Each listener once; the first creates the hidden window, removing the
  // last destroys it.
  void AddListener(pc::IInterface* listener);
  void RemoveListener(pc::IInterface* listener);
  int ListenerCount() const { return static_cast<int>(listeners_.size()); }
  platform::gui::HWND Window() const { return window_; }

  // IdxLocalizerListener
  void TranslationChanged() override { FormatChanged(); }
  pc::HRESULT QueryInterface(const pc::TGUID& iid, void** obj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

 private:
  void WndProc(platform::gui::TMessage& message);

  std::string currency_format_, edit_date_format_, date_edit_mask_, date_mask_for_editing_,
      date_time_edit_mask_, date_reg_expr_, date_time_reg_expr_, date_display_format_,
      date_time_display_format_;
  int first_week_day_ = 0;
  TcxDateTokens date_tokens_, time_tokens_, date_time_tokens_;
  std::vector<pc::IInterface*> listeners_;
  platform::gui::HWND window_ = 0;
};

// The process-wide controller, made on first use.
TcxFormatController* cxFormatController();
// The controller when one exists (null after the unit's last stop).
TcxFormatController* cxExistingFormatController();

// Whether a settings broadcast re-reads the format settings (the
// application's switch; on by default).
bool UpdateFormatSettings();
void SetUpdateFormatSettings(bool value);

void StartFormatControllerUnit();
// The last stop frees the controller.
void StopFormatControllerUnit();

}  // namespace ui::editors
