// The editors' start-up and shut-down, in dependency order after the UI
// library's core units (ui/core/units.h), which StartEditorUnits starts
// first and StopEditorUnits stops last: variant routines, value types, the
// format controller. The executable's main and the test main call them.
#pragma once

namespace ui::editors {

void StartEditorUnits();
void StopEditorUnits();

// Starts the editors' units for its life.
class EditorUnitsScope {
 public:
  EditorUnitsScope() { StartEditorUnits(); }
  ~EditorUnitsScope() { StopEditorUnits(); }
  EditorUnitsScope(const EditorUnitsScope&) = delete;
  EditorUnitsScope& operator=(const EditorUnitsScope&) = delete;
};

}  // namespace ui::editors
