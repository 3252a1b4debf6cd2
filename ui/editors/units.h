// The editors' start-up and shut-down, in dependency order after the UI
// library's core units (ui/core/units.h), which StartEditorUnits starts
// first and StopEditorUnits stops last: variant routines, value types, the
// format controller. The executable's main and the test main call them.
#pragma once

namespace ui::editors {

void StartEditorUnits();
void StopEditorUnits();

}  // namespace ui::editors
