// The system's warning beep. Controls beep to refuse input (a character a
// read-only or full edit cannot take, Enter in a single-line edit).
//
// A recorder, when installed, receives every beep in place of the sound:
// tests count beeps, and the offscreen platform has no sound anyway.
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

namespace platform::gui {

// `type` is the classic sound kind (0 the default sound, 0x10 hand, 0x30
// exclamation, ...); every kind plays the one beep here and reaches the
// recorder unchanged.
void MessageBeep(uint32_t type = 0);

// Installs the recorder (an empty one restores the sound); answers the
// previous one so a test can put it back.
using TBeepRecorder = std::function<void(uint32_t type)>;
TBeepRecorder SetBeepRecorder(TBeepRecorder recorder);

}  // namespace platform::gui
