// DrawFrameControl: the classic look of the system's frame controls, for
// the one kind the UI library asks for, the scroll-bar button.
//
// DFC_SCROLL with a direction (DFCS_SCROLLUP 0, DFCS_SCROLLDOWN 1,
// DFCS_SCROLLLEFT 2, DFCS_SCROLLRIGHT 3) draws a button over the whole
// rectangle and an arrow glyph in it:
// - the button: a raised edge (EDGE_RAISED) with a button-face middle; with
//   DFCS_FLAT a one-pixel button-shadow frame around a button-face middle;
// - the arrow: a solid triangle centred in the rectangle, h rows high with
//   h = max(1, (min(width, height) + 1) / 4), its rows 1, 3, .., 2h - 1
//   pixels wide from the apex (up and down; left and right are the same
//   turned), in button text; DFCS_PUSHED moves it right and down by 1;
//   DFCS_INACTIVE draws it engraved: once in button highlight one pixel
//   right and down, then in place in button shadow.
// DFC_SCROLL with DFCS_SCROLLSIZEGRIP (8) draws the size grip in the
// square of the smaller side at the rectangle's bottom-right corner: three
// diagonal ridges, counting diagonals k from the corner pixel (k = 0) as
// the pixels whose distances to the right and bottom edges sum to k, with
// k mod 4 = 1 and 2 in button shadow and 3 in button highlight for k < 12
// (diagonals of k mod 4 = 0 are left as they are, as is the rest).
// DFC_BUTTON draws the radio button's round shape: a circle s x s at the
// rectangle's top-left, s the smaller side rounded down to even (12 in a
// 13 x 13 cell), the round shape of RoundRect with an ellipse of s - 1:
// - DFCS_BUTTONRADIOMASK: the whole rectangle white, the shape black;
// - DFCS_BUTTONRADIOIMAGE: the shape with a button-shadow ring and a window
//   inside (button face when DFCS_PUSHED or DFCS_INACTIVE); DFCS_CHECKED
//   adds the dot, the round shape of the 4 x 4 square at the middle, in
//   window text (button shadow when DFCS_INACTIVE). Outside the shape the
//   rectangle is left as it is. DFCS_FLAT draws the same shape.
// Other kinds and button styles, and an empty rectangle, draw nothing and
// answer false.
#pragma once

#include <cstdint>

#include "platform/gui/device_context.h"

namespace platform::gui {

enum : uint32_t { DFC_CAPTION = 1, DFC_MENU = 2, DFC_SCROLL = 3, DFC_BUTTON = 4 };
enum : uint32_t {
  DFCS_SCROLLUP = 0x0000,
  DFCS_SCROLLDOWN = 0x0001,
  DFCS_SCROLLLEFT = 0x0002,
  DFCS_SCROLLRIGHT = 0x0003,
  DFCS_SCROLLSIZEGRIP = 0x0008,
  DFCS_BUTTONCHECK = 0x0000,
  DFCS_BUTTONRADIOIMAGE = 0x0001,
  DFCS_BUTTONRADIOMASK = 0x0002,
  DFCS_BUTTONRADIO = 0x0004,
  DFCS_CHECKED = 0x0400,
  DFCS_INACTIVE = 0x0100,
  DFCS_PUSHED = 0x0200,
  DFCS_FLAT = 0x4000,
};

bool DrawFrameControl(DeviceContext* dc, const TRect& r, uint32_t kind, uint32_t state);

}  // namespace platform::gui
