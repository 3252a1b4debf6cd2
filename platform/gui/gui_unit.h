// Start-up and shut-down of the drawing surface. Shut-down lets go of the
// shared screen context and the stock fonts, which hold Qt fonts and must
// not outlive the application object. Guarded by the unit's counter.
#pragma once

namespace platform::gui {

void StartGuiUnit();
void StopGuiUnit();

}  // namespace platform::gui
