// The system's check-box bitmap (OBM_CHECKBOXES): one 32-bit bitmap of
// 4 x 3 cells of kCheckBoxCell x kCheckBoxCell pixels, drawn in the
// classic look in the current system colours.
//
// Row 0 check boxes, row 1 radio buttons, row 2 three-state boxes; the
// columns are unchecked, checked, pushed unchecked and pushed checked (a
// three-state box's checked mark is grey). A check box is a sunken 2-pixel
// edge around a window-coloured box (button face when pushed) with a
// 7 x 7 check mark in window text; a radio button is the round shape of
// DrawFrameControl.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gui/canvas.h"

namespace platform::gui {

inline constexpr uint32_t OBM_CHECKBOXES = 32759;
inline constexpr int32_t kCheckBoxCell = 13;

// A new bitmap of the given system bitmap; null for any other id.
std::unique_ptr<TBitmap> LoadSystemBitmap(uint32_t id);

}  // namespace platform::gui
