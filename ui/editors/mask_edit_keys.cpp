/*
 * Puts the editor's own key check in front of the mode, so a refused key never reaches the mode's
 * operations. The mode then either does the edit through the host and answers false, which zeroes
 * the key, or updates its own state and lets the inner box carry the key out.
 */
#include "ui/editors/mask_edit_keys.h"

#include "platform/gui/messages.h"

namespace ui::editors {

namespace pg = platform::gui;

namespace {
bool IsRoutedKey(uint16_t key) {
  switch (key) {
    case pg::VK_LEFT:
    case pg::VK_RIGHT:
    case pg::VK_UP:
    case pg::VK_DOWN:
    case pg::VK_HOME:
    case pg::VK_END:
    case pg::VK_DELETE:
      return true;
    default:
      return false;
  }
}

bool Consume(uint16_t& key) {
  key = 0;
  return false;
}
}  // namespace

bool MaskEditKeyDown(TcxMaskEditCustomMode& mode, TcxMaskEditHost& editor, uint16_t& key, pg::TShiftState shift) {
  if (!mode.IsMasked() || !IsRoutedKey(key)) return true;
  if (!editor.KeyDownAllowed(key, shift)) {
    mode.Refuse();
    return Consume(key);
  }
  // Must precede the dispatch, since the mode's operations read it: the standard mode's PressHome
  // leaves a shifted Home to the inner box.
  mode.SetShift((shift & pg::ssShift) != 0);
  const bool ctrl = (shift & pg::ssCtrl) != 0;
  bool pass = true;
  switch (key) {
    case pg::VK_UP:
    case pg::VK_DOWN:
      if (editor.AllowsVerticalKeys()) return true;
      mode.Refuse();
      return Consume(key);
    case pg::VK_HOME:
      pass = mode.PressHome();
      break;
    case pg::VK_END:
      pass = mode.PressEnd();
      break;
    case pg::VK_DELETE:
      if (mode.Shift()) {
        if (editor.SelLength() > 0) return true;  // Shift+Delete cuts the selection
        pass = mode.PressBackSpace();
      } else {
        pass = mode.PressDelete();
      }
      break;
    case pg::VK_LEFT:
    case pg::VK_RIGHT: {
      const bool left = key == pg::VK_LEFT;
      if (ctrl) {
        // Ctrl+Left is sent as Home and Ctrl+Right as End, keeping only Shift; the mode then
        // follows from the new caret.
        editor.SendKeyDown(left ? pg::VK_HOME : pg::VK_END, shift & pg::ssShift);
        pass = left ? mode.PressHome() : mode.PressEnd();
        break;
      }
      // Read before the step moves the caret. The standard mode answers false even after a
      // successful step, so a false answer alone must not beep.
      const bool at_edge = left ? mode.IsCursorBegin() : mode.IsCursorEnd();
      pass = left ? mode.PressLeft() : mode.PressRight();
      if (!pass && at_edge) mode.Refuse();
      break;
    }
    default:
      break;
  }
  return pass ? true : Consume(key);
}

bool MaskEditKeyPress(TcxMaskEditCustomMode& mode, TcxMaskEditHost& editor, char& key) {
  if (!mode.IsMasked()) return true;
  if (key == 9 || key == 27) {
    key = 0;
    return false;
  }
  if (!editor.KeyPressAllowed(key)) {
    key = 0;
    return false;
  }
  if (key == 13 || key == 3 || key == 22 || key == 24) return true;  // Enter, Ctrl+C, Ctrl+V, Ctrl+X
  // The key goes by reference, so a character the mask converts is passed on converted.
  const bool pass = key == 8 ? mode.PressBackSpace() : mode.PressSymbol(key);
  if (!pass) key = 0;
  return pass;
}

}  // namespace ui::editors
