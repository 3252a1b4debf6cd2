// Start-up and shut-down of the drawing surface. Shut-down frees the
// message windows and their dispatcher and lets go of the shared screen
// context and the stock fonts, which hold Qt objects and must not outlive
// the application object. Guarded by the unit's counter.
#pragma once

namespace platform::gui {

void StartGuiUnit();
void StopGuiUnit();

}  // namespace platform::gui
