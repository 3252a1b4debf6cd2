// A fake single-line edit for driving mask edit modes: text, an anchor and
// a caret (the selection lies between them), the classic edit's handling
// of the keys it carries out itself, and a beep counter.
#pragma once

#include <algorithm>
#include <set>
#include <string>

#include "platform/gui/messages.h"
#include "ui/editors/mask_edit_host.h"

namespace ui::editors::testing {

// The answers come from public fields read at each call, so a test can change them while a mode is
// in use.
class FakeMaskEditProperties : public TcxMaskEditModeProperties {
 public:
  bool BeepOnError() const override { return beep_on_error; }
  bool IgnoreMaskBlank() const override { return ignore_mask_blank; }
  bool CaseInsensitive() const override { return case_insensitive; }
  bool beep_on_error = true;
  bool ignore_mask_blank = false;
  bool case_insensitive = false;
};

// Positions set through the methods stay within 0 and the text length. A test that writes the text
// field directly must set anchor and caret itself.
class FakeMaskEditHost : public TcxMaskEditHost {
 public:
  std::string InnerText() const override { return text; }
  // The caret may lie before the anchor: anchor 5 and caret 2 give start 2 and length 3.
  int SelStart() const override { return std::min(anchor, caret); }
  int SelLength() const override { return std::abs(caret - anchor); }
  int CaretPos() const override { return caret; }
  void SetInnerText(const std::string& t) override {
    // The text goes in first, because Clamp measures against it.
    text = t;
    anchor = Clamp(anchor);
    caret = Clamp(caret);
  }
  void SetSelStart(int pos) override { anchor = caret = Clamp(pos); }
  void SetSelLength(int length) override {
    // The anchor moves to the left end first, so the selection grows to the right whichever way it
    // ran before. With five characters, start 3 and length 9 end up as length 2.
    anchor = SelStart();
    caret = Clamp(anchor + length);
  }
  // Goes straight to the edit's own handling, not back through the mode, so a mode can send keys
  // without being called again.
  void SendKeyDown(uint16_t key, platform::gui::TShiftState shift) override { CarryOutKey(key, shift); }
  void SendChar(char c) override { CarryOutChar(c); }
  bool IsCharValidForPos(char& c, int) override { return refused_chars.count(c) == 0; }
  void Beep() override { ++beeps; }
  bool Focused() const override { return true; }
  bool CanProcessKeys() const override { return true; }
  bool KeyDownAllowed(uint16_t, platform::gui::TShiftState) override { return true; }
  bool KeyPressAllowed(char&) override { return true; }
  bool AllowsVerticalKeys() const override { return false; }
  std::string DisplayValueText() const override { return text; }
  void SetDisplayValueText(const std::string& t) override { SetInnerText(t); }
  // Only recorded, so a test can see whether and with what the mode updated it.
  void SetInternalEditValue(const std::string& value) override { edit_value = value; }

  // What the single-line edit does with a key-down that reaches it.
  void CarryOutKey(uint16_t key, platform::gui::TShiftState shift) {
    namespace pg = platform::gui;
    const bool extend = (shift & pg::ssShift) != 0;
    // Without Shift the anchor follows the caret and the selection collapses; with Shift it stays
    // and the selection grows or shrinks.
    auto move = [&](int to) {
      caret = Clamp(to);
      if (!extend) anchor = caret;
    };
    switch (key) {
      case pg::VK_LEFT:
        // With a selection, a plain arrow goes to its near edge and not one step on: from 2 to 5
        // selected, Left lands on 2 and Right on 5.
        move(!extend && SelLength() > 0 ? SelStart() : caret - 1);
        break;
      case pg::VK_RIGHT:
        move(!extend && SelLength() > 0 ? SelStart() + SelLength() : caret + 1);
        break;
      case pg::VK_HOME:
        move(0);
        break;
      case pg::VK_END:
        move(static_cast<int>(text.size()));
        break;
      case pg::VK_DELETE:
        if (SelLength() > 0) {
          Replace("");
        } else if (caret < static_cast<int>(text.size())) {
          text.erase(static_cast<size_t>(caret), 1);
        }
        break;
      default:
        break;
    }
  }
  // What it does with a typed character that reaches it.
  void CarryOutChar(char c) {
    // Character 8 is Backspace; it deletes the selection or else the character before the caret.
    if (c == 8) {
      if (SelLength() > 0) {
        Replace("");
      } else if (caret > 0) {
        text.erase(static_cast<size_t>(caret - 1), 1);
        anchor = caret = caret - 1;
      }
      return;
    }
    // The cast keeps characters above 127 from counting as negative and being dropped as control
    // keys.
    if (static_cast<unsigned char>(c) < 32) return;  // Enter and control keys type nothing
    Replace(std::string(1, c));
  }
  void Replace(const std::string& with) {
    // Read before anchor and caret change. Replacing "34" in "12/34" with "9" gives "12/9" and
    // puts the caret at 4.
    const int start = SelStart();
    text.replace(static_cast<size_t>(start), static_cast<size_t>(SelLength()), with);
    anchor = caret = start + static_cast<int>(with.size());
  }

  std::string text;
  int anchor = 0;
  int caret = 0;
  int beeps = 0;
  std::string edit_value;
  std::set<char> refused_chars;

 private:
  int Clamp(int pos) const { return std::clamp(pos, 0, static_cast<int>(text.size())); }
};

}  // namespace ui::editors::testing
