/*
 * Starts the library's units one after another and stops them in exactly the opposite order, so
 * that a unit can rely on those before it for its whole life. It also holds the class unit, which
 * sets the operating-system flags at start and releases translation state and resource strings at
 * the end.
 */
#include "ui/core/units.h"

#include "ui/core/control_services.h"

#include "platform/gui/gui_unit.h"
#include "platform/unit_counter.h"
#include "ui/core/container.h"
#include "ui/core/data_controller_strings.h"
#include "ui/core/editor_strings.h"
#include "ui/core/filter_strings.h"
#include "ui/core/geometry.h"
#include "ui/core/graphics.h"
#include "ui/core/library_strings.h"
#include "ui/core/look_and_feel.h"
#include "ui/core/office11.h"
#include "ui/core/os_flags.h"
#include "ui/core/painters.h"
#include "ui/core/png_image.h"
#include "ui/core/resource_strings.h"
#include "ui/core/text_drawing.h"
#include "ui/core/theme.h"

namespace ui::core {

namespace {

platform::UnitCounter classes_counter;

// The flags are computed once, on the outermost start, and are set before the units that follow in
// StartUnits.
void StartClassesUnit() {
  if (classes_counter.Start()) SetOSVersionFlags(ComputeOSFlags(PlatformOSFacts()));
}

void StopClassesUnit() {
  // An inner stop returns here, leaving translations and resource strings to the remaining users.
  if (!classes_counter.Stop()) return;
  FinalizeTranslation();
  FreeResourceStringsRepository();
}

}  // namespace

void StartUnits() {
  platform::gui::StartGuiUnit();
  StartClassesUnit();
  StartDataControllerStringsUnit();
  StartLibraryStringsUnit();
  StartEditorStringsUnit();
  StartFilterStringsUnit();
  StartGeometryUnit();
  StartGraphicsUnit();
  StartPngImageUnit();
  StartTextDrawingUnit();
  StartThemeUnits();
  StartOffice11Unit();
  StartPaintersUnit();
  StartLookAndFeelUnit();
  StartControlServices();
  StartContainerUnit();
}

// Mirrors StartUnits call for call; a unit added there needs its stop at the mirrored place here.
void StopUnits() {
  StopContainerUnit();
  StopControlServices();
  StopLookAndFeelUnit();
  StopPaintersUnit();
  StopOffice11Unit();
  StopThemeUnits();
  StopTextDrawingUnit();
  StopPngImageUnit();
  StopGraphicsUnit();
  StopGeometryUnit();
  StopFilterStringsUnit();
  StopEditorStringsUnit();
  StopLibraryStringsUnit();
  StopDataControllerStringsUnit();
  StopClassesUnit();
  platform::gui::StopGuiUnit();
}

}  // namespace ui::core
