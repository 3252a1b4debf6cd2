// TcxCustomInnerTextEdit: the native single-line edit inside a text
// editor. It keeps the text; the editor draws everything around it. Every
// key and mouse event goes to the editor first (mouse points moved by the
// inner control's offset), so the editor's rules apply to typing.
//
// Keys: KeyDown forwards to the editor; a key the editor consumed sets the
// key-handled flag. KeyPress drops Tab, forwards, and then consumes Enter
// and Escape (no beep of the native control) in place or when the key-down
// step already handled them; otherwise Enter alone when the editor's
// BeepOnEnter is False (the default). After a character that changed the
// text or selection and was not handled, the editor hears of the change.
//
// Mouse: a left press while the click timer runs (double-click time, 500 ms
// on the timer clock) becomes a double click; every left press (re)starts
// the timer, so a third press within the time is a double click again.
//
// Window: no border, automatic horizontal scrolling, the alignment style,
// the password style in password echo with the properties' character or
// "*"; margins left 0 and right 1 (EM_SETMARGINS, re-applied on WM_SIZE and
// WM_SETFONT). SetBounds is ignored while creating or bounds-locked.
//
// Focus: gaining or losing it tells the editor (FocusChanged), and enters
// or leaves the editor when the focus comes from or goes to outside it.
//
// IME composition bookkeeping is inert here: committed input arrives as
// characters. GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/gui/custom_edit.h"
#include "ui/core/cx_classes.h"
#include "ui/editors/inner_edit.h"

namespace ui::core {
class TcxTimer;
}

namespace ui::editors {

class TcxCustomInnerTextEdit;

// The companion that implements IcxCustomInnerEdit over the inner control.
class TcxCustomInnerTextEditHelper : public IcxCustomInnerEdit {
 public:
  explicit TcxCustomInnerTextEditHelper(TcxCustomInnerTextEdit* edit) : edit_(edit) {}

  platform::gui::TWinControl* GetControl() override;
  TcxCustomEdit* GetContainer() override;
  intptr_t CallDefWndProc(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;
  TypedVariant GetEditValue() override;
  void SetEditValue(const TypedVariant& value) override;
  int GetSelStart() override;
  void SetSelStart(int value) override;
  int GetSelLength() override;
  void SetSelLength(int value) override;
  std::string GetSelText() override;
  void SetSelText(const std::string& value) override;
  void LockBounds(bool lock) override;
  void SafelySetFocus() override;
  bool GetAutoSelect() override;
  void SetAutoSelect(bool value) override;
  platform::gui::TEditCharCase GetCharCase() override;
  void SetCharCase(platform::gui::TEditCharCase value) override;
  bool GetHideSelection() override;
  void SetHideSelection(bool value) override;
  int GetImeMode() override;
  void SetImeMode(int value) override;
  std::string GetImeName() override;
  void SetImeName(const std::string& value) override;
  int GetMaxLength() override;
  void SetMaxLength(int value) override;
  bool GetOEMConvert() override;
  void SetOEMConvert(bool value) override;
  char GetPasswordChar() override;
  void SetPasswordChar(char value) override;
  TcxEditEchoMode GetEchoMode() override;
  void SetEchoMode(TcxEditEchoMode value) override;
  platform::gui::TEditAlignment GetAlignment() override;
  void SetAlignment(platform::gui::TEditAlignment value) override;
  bool GetReadOnly() override;
  void SetReadOnly(bool value) override;
  void SetOnChange(platform::classlib::TNotifyEvent handler) override;
  std::string GetLineText(int line) override;
  bool CanUndo() override;
  void Undo() override;
  void ClearUndo() override;
  bool IsCharValidForPos(char& c, int pos) override { return true; }

 private:
  TcxCustomInnerTextEdit* edit_;
  bool setting_alignment_ = false;
};

class TcxCustomInnerTextEdit : public platform::gui::TCustomEdit, public IcxInnerEditHelper {
  QVD_CLASS(TcxCustomInnerTextEdit, platform::gui::TCustomEdit)

 public:
  explicit TcxCustomInnerTextEdit(platform::classlib::TComponent* owner);
  ~TcxCustomInnerTextEdit() override;
  static platform::gui::TWinControl* Create(platform::classlib::TComponent* owner) {
    return new TcxCustomInnerTextEdit(owner);
  }

  IcxCustomInnerEdit* GetHelper() override { return helper_.get(); }
  TcxCustomEdit* Container() const { return container_; }
  ui::core::TcxTimer* ClickTimer() const { return click_timer_; }
  bool KeyHandled() const { return key_handled_; }
  TcxEditEchoMode EchoMode() const { return echo_mode_; }
  // The password character the editor asked for (0: "*").
  char EditPasswordChar() const { return edit_password_char_; }
  // Answers whether Enter beeps in a standalone editor (off by default).
  bool BeepOnEnter = false;
  int RecreateCount() const { return recreate_count_; }

  void SetBounds(int left, int top, int width, int height) override;
  void WndProc(platform::gui::TMessage& message) override;

 protected:
  friend class TcxCustomInnerTextEditHelper;
  uint32_t EditStyles() const override;
  void CreateWnd() override;
  void Change() override;
  void KeyDown(uint16_t& key, platform::gui::TShiftState shift) override;
  void KeyPress(char& key) override;
  void KeyUp(uint16_t& key, platform::gui::TShiftState shift) override;
  void MouseDown(platform::gui::TMouseButton button, platform::gui::TShiftState shift, int x, int y) override;
  void MouseMove(platform::gui::TShiftState shift, int x, int y) override;
  void MouseUp(platform::gui::TMouseButton button, platform::gui::TShiftState shift, int x, int y) override;
  // The wheel over the text is the editor's: the container handles it (a
  // spin editor spins), as a wheel the inner control leaves goes to its
  // parent.
  bool DoMouseWheel(platform::gui::TShiftState shift, int delta, platform::gui::TPoint mouse_pos) override;
  void Recreate();
  void ApplyPasswordChar();

 private:
  TcxCustomEdit* container_;
  std::unique_ptr<TcxCustomInnerTextEditHelper> helper_;
  TcxEditEchoMode echo_mode_ = eemNormal;
  char edit_password_char_ = 0;
  bool creating_ = true;
  bool key_handled_ = false;
  ui::core::TcxTimer* click_timer_ = nullptr;
  int bounds_lock_ = 0;
  int recreate_count_ = 0;
  platform::classlib::TNotifyEvent on_change_;
};

}  // namespace ui::editors
