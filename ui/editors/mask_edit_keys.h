// The mask editor's key routing: key-down and key-press events become
// calls of the mode's operations. Each function answers whether the key
// goes on to the text editor (and the inner box); False means consumed.
// Without a usable mask every key goes on.
//
// GUI thread only.
#pragma once

#include <cstdint>

#include "platform/gui/win_control.h"
#include "ui/editors/mask_edit_modes.h"

namespace ui::editors {

bool MaskEditKeyDown(TcxMaskEditCustomMode& mode, TcxMaskEditHost& editor, uint16_t& key,
                     platform::gui::TShiftState shift);
bool MaskEditKeyPress(TcxMaskEditCustomMode& mode, TcxMaskEditHost& editor, char& key);

}  // namespace ui::editors
