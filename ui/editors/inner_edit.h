// The interfaces between an editor control and its inner native control.
//
// IcxCustomInnerEdit: what the editor asks of its inner control (text,
// selection, flags, bounds lock). A companion object of the inner control
// implements it. IcxInnerEditHelper: implemented by the inner control
// itself, answers the companion. The editor asks a new inner control for
// IcxInnerEditHelper first and for IcxCustomInnerEdit directly otherwise.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classlib/notify_event.h"
#include "platform/classlib/typed_variant.h"
#include "platform/gui/custom_edit.h"
#include "platform/gui/win_control.h"

namespace ui::editors {

class TcxCustomEdit;
using platform::classlib::TypedVariant;

// Echo mode of the inner text control.
enum TcxEditEchoMode : uint8_t { eemNormal, eemPassword };

class IcxCustomInnerEdit {
 public:
  virtual platform::gui::TWinControl* GetControl() = 0;
  virtual TcxCustomEdit* GetContainer() = 0;
  virtual intptr_t CallDefWndProc(uint32_t msg, uintptr_t wparam, intptr_t lparam) = 0;
  virtual platform::classlib::TypedVariant GetEditValue() = 0;
  virtual void SetEditValue(const platform::classlib::TypedVariant& value) = 0;
  virtual int GetSelStart() = 0;
  virtual void SetSelStart(int value) = 0;
  virtual int GetSelLength() = 0;
  virtual void SetSelLength(int value) = 0;
  virtual std::string GetSelText() = 0;
  virtual void SetSelText(const std::string& value) = 0;
  virtual void LockBounds(bool lock) = 0;
  virtual void SafelySetFocus() = 0;
  virtual bool GetAutoSelect() = 0;
  virtual void SetAutoSelect(bool value) = 0;
  virtual platform::gui::TEditCharCase GetCharCase() = 0;
  virtual void SetCharCase(platform::gui::TEditCharCase value) = 0;
  virtual bool GetHideSelection() = 0;
  virtual void SetHideSelection(bool value) = 0;
  virtual int GetImeMode() = 0;
  virtual void SetImeMode(int value) = 0;
  virtual std::string GetImeName() = 0;
  virtual void SetImeName(const std::string& value) = 0;
  virtual int GetMaxLength() = 0;
  virtual void SetMaxLength(int value) = 0;
  virtual bool GetOEMConvert() = 0;
  virtual void SetOEMConvert(bool value) = 0;
  virtual char GetPasswordChar() = 0;
  virtual void SetPasswordChar(char value) = 0;
  virtual TcxEditEchoMode GetEchoMode() = 0;
  virtual void SetEchoMode(TcxEditEchoMode value) = 0;
  virtual platform::gui::TEditAlignment GetAlignment() = 0;
  virtual void SetAlignment(platform::gui::TEditAlignment value) = 0;
  virtual bool GetReadOnly() = 0;
  virtual void SetReadOnly(bool value) = 0;
  virtual void SetOnChange(platform::classlib::TNotifyEvent handler) = 0;
  virtual std::string GetLineText(int line) = 0;
  virtual bool CanUndo() = 0;
  virtual void Undo() = 0;
  virtual void ClearUndo() = 0;
  virtual bool IsCharValidForPos(char& c, int pos) = 0;

 protected:
  ~IcxCustomInnerEdit() = default;
};

class IcxInnerEditHelper {
 public:
  virtual IcxCustomInnerEdit* GetHelper() = 0;

 protected:
  ~IcxInnerEditHelper() = default;
};

}  // namespace ui::editors
