// The narrow seam between a mask edit mode and the editor it serves.
//
// A mode never names the mask edit control: it reads and changes the
// single-line inner box through this interface, and reads its settings
// through TcxMaskEditModeProperties. The control implements both; tests use
// a small fake that behaves like the single-line edit.
//
// Positions are 0-based character indexes into the inner text. The
// selection is [SelStart, SelStart + SelLength); the caret is one end of it
// (CaretPos). Every change a mode makes through the setters is the
// control's own change: the control's change handlers ignore it (no click
// hook, no re-routing).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/win_control.h"

namespace ui::editors {

// The settings a mode reads from the editor's (or a standalone) properties.
class TcxMaskEditModeProperties {
 public:
  virtual ~TcxMaskEditModeProperties() = default;
  virtual bool BeepOnError() const = 0;
  virtual bool IgnoreMaskBlank() const = 0;
  virtual bool CaseInsensitive() const = 0;
};

class TcxMaskEditHost {
 public:
  virtual ~TcxMaskEditHost() = default;

  // The inner box's text, selection and caret.
  virtual std::string InnerText() const = 0;
  virtual int SelStart() const = 0;
  virtual int SelLength() const = 0;
  virtual int CaretPos() const = 0;

  // Rewrites the shown text (redrawing switched off meanwhile); the caret
  // goes to the text's end when it would lie beyond it.
  virtual void SetInnerText(const std::string& text) = 0;
  // Caret at `pos`, nothing selected.
  virtual void SetSelStart(int pos) = 0;
  // Selects `length` characters from SelStart; the caret ends after them.
  virtual void SetSelLength(int length) = 0;

  // Internal key sends: the inner box carries them out itself, without the
  // mode's routing (the control's send flag is set meanwhile).
  virtual void SendKeyDown(uint16_t key, platform::gui::TShiftState shift) = 0;
  // A typed character, 8 for backspace.
  virtual void SendChar(char c) = 0;

  // The editor's check of a character for a position; may change `c`.
  virtual bool IsCharValidForPos(char& c, int pos) = 0;
  // The platform's beep (the mode decides whether to beep).
  virtual void Beep() = 0;

  // Whether the editor holds the focus, and whether it can take key work
  // now (not being destroyed, its inner box exists).
  virtual bool Focused() const = 0;
  virtual bool CanProcessKeys() const = 0;

  // The framework's key checks: whether the editor takes a key-down (not
  // read-only and similar) and a typed character (may change `c`; a refused
  // character has already had the framework's refusal handling).
  virtual bool KeyDownAllowed(uint16_t key, platform::gui::TShiftState shift) = 0;
  virtual bool KeyPressAllowed(char& c) = 0;
  // Whether Up and Down may reach the inner box.
  virtual bool AllowsVerticalKeys() const = 0;

  // The display value's text, and setting it (as when a value is shown).
  virtual std::string DisplayValueText() const = 0;
  virtual void SetDisplayValueText(const std::string& text) = 0;
  // Sets the editor's internal edit value.
  virtual void SetInternalEditValue(const std::string& value) = 0;
};

}  // namespace ui::editors
