// Letter case and number typing for the text editors.
//
// Number text: an optional sign, digits with thousand separators anywhere
// among them, at most one decimal separator, and an optional exponent part
// ("E" or "e", an optional sign, digits), with blanks around. The
// separators are those of the current format settings (format_settings.h).
// Normalising regroups the digits before the decimal separator (or the end
// of the text, or the exponent) in threes from the right; the exponent part
// is left as typed.
//
// Texts are Windows-1252. GUI thread only (the format settings are).
#pragma once

#include <string>

#include "platform/gui/custom_edit.h"

namespace ui::editors {

using platform::gui::TEditCharCase;

// Upper-cases (ecUpperCase) or lower-cases (ecLowerCase) `s` with the code
// page's case mapping; ecNormal leaves it. The length never changes.
void ApplyCharCase(std::string& s, TEditCharCase char_case);

// Drops the trailing blanks, sets the leading blanks aside, cuts the
// exponent part (from the first "E" in any case) off, removes every
// thousand separator, inserts one between every group of three digits
// counted leftwards from the decimal separator (or the end), and puts the
// leading blanks and the exponent part back. Any text goes through; only
// IsNumberText says whether the result is a number.
void NormalizeNumberText(std::string& s);

// Whether `s` without its thousand separators is non-empty and converts to
// a finite floating-point number.
bool IsNumberText(const std::string& s);

// The editor side of number typing: its shown text, caret and the internal
// display-value setter (no change events of its own).
class IcxNumberTypingEdit {
 public:
  virtual ~IcxNumberTypingEdit() = default;
  virtual std::string GetDisplayText() = 0;
  virtual int GetSelStart() = 0;
  virtual void SetSelStart(int value) = 0;
  virtual void InternalSetDisplayValue(const std::string& value) = 0;
};

// Normalises `text`; when the result is a number, replaces `text` with it
// and moves `caret` to just after the same count of characters that are not
// thousand separators, and answers true. Otherwise both stay as they are.
bool FormatNumberWhileTyping(std::string& text, int& caret);
// The same on an editor: shows the normalised text and puts the caret back.
void FormatNumberWhileTyping(IcxNumberTypingEdit& edit);

}  // namespace ui::editors
