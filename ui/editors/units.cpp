/*
 * Runs the editors' unit start functions in one fixed order and the matching stop functions in
 * exact reverse, so a unit stops while those started before it are still running. A unit added to
 * one list needs its counterpart at the mirrored place in the other.
 */
#include "ui/editors/units.h"

#include "ui/core/units.h"
#include "ui/editors/edit_paint_utils.h"
#include "ui/editors/edit_properties.h"
#include "ui/editors/filter_edits.h"
#include "ui/editors/edit_style.h"
#include "ui/editors/format_controller.h"
#include "ui/editors/mask_edit.h"
#include "ui/editors/text_edit.h"
#include "ui/editors/value_types.h"
#include "ui/editors/variant_routines.h"

namespace ui::editors {

void StartEditorUnits() {
  ui::core::StartUnits();
  StartVariantRoutinesUnit();
  StartValueTypesUnit();
  StartFormatControllerUnit();
  StartEditPaintUnit();
  StartEditStyleUnit();
  StartEditPropertiesUnit();
  StartFilterEditsUnit();
  StartTextEditUnit();
  StartMaskEditUnit();
}

void StopEditorUnits() {
  StopMaskEditUnit();
  StopTextEditUnit();
  StopFilterEditsUnit();
  StopEditPropertiesUnit();
  StopEditStyleUnit();
  StopEditPaintUnit();
  StopFormatControllerUnit();
  StopValueTypesUnit();
  StopVariantRoutinesUnit();
  ui::core::StopUnits();
}

}  // namespace ui::editors
