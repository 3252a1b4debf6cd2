// Message numbers, styles and answers of the classic single-line edit
// control (custom_edit.h) and the text and clipboard messages every window
// understands. Values are the platform's own and never change.
#pragma once

#include <cstdint>

namespace platform::gui {

enum : uint32_t {
  WM_SETTEXT = 0x000C,        // LParam: the NUL-terminated text; answers 1
  WM_GETTEXT = 0x000D,        // WParam: buffer size with the NUL; LParam: buffer
  WM_GETTEXTLENGTH = 0x000E,
  WM_SETFONT = 0x0030,        // the control's Font changed
  WM_CUT = 0x0300,
  WM_COPY = 0x0301,
  WM_PASTE = 0x0302,
  WM_CLEAR = 0x0303,
  WM_UNDO = 0x0304,

  EM_GETSEL = 0x00B0,         // WParam, LParam: uint32_t* for start and end (may be null)
  EM_SETSEL = 0x00B1,         // WParam start (-1 deselects), LParam end (-1 the end)
  EM_GETMODIFY = 0x00B8,
  EM_SETMODIFY = 0x00B9,
  EM_REPLACESEL = 0x00C2,     // WParam: undoable; LParam: the NUL-terminated text
  EM_LIMITTEXT = 0x00C5,      // WParam: the limit, 0 none
  EM_CANUNDO = 0x00C6,
  EM_UNDO = 0x00C7,
  EM_SETPASSWORDCHAR = 0x00CC,  // WParam: the character, 0 normal echo
  EM_EMPTYUNDOBUFFER = 0x00CD,
  EM_SETREADONLY = 0x00CF,
  EM_GETPASSWORDCHAR = 0x00D2,
  EM_SETMARGINS = 0x00D3,     // WParam EC_ flags; LParam left (low word), right (high)
  EM_GETMARGINS = 0x00D4,     // answers left (low word), right (high)
  EM_GETLIMITTEXT = 0x00D5,   // 0: no limit
};
inline constexpr uint32_t EM_SETLIMITTEXT = EM_LIMITTEXT;

// EM_SETMARGINS flags.
enum : uint32_t { EC_LEFTMARGIN = 1, EC_RIGHTMARGIN = 2, EC_USEFONTINFO = 0xFFFF };

// Edit styles, chosen when the window is made (TCustomEdit::EditStyles).
enum : uint32_t {
  ES_LEFT = 0x0000,
  ES_CENTER = 0x0001,
  ES_RIGHT = 0x0002,
  ES_UPPERCASE = 0x0008,
  ES_LOWERCASE = 0x0010,
  ES_PASSWORD = 0x0020,
  ES_AUTOHSCROLL = 0x0080,
  ES_NOHIDESEL = 0x0100,
  ES_READONLY = 0x0800,
};

// WM_GETDLGCODE: the edit's answer includes "has EM_SETSEL".
enum : uint32_t { DLGC_HASSETSEL = 8 };

}  // namespace platform::gui
