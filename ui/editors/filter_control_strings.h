// The filter control's string table: one resource-string record per
// identifier, registered in table order as the group "FilterControl" by
// the unit's first start and removed by its last stop.
#pragma once

#include "ui/core/resource_strings.h"

namespace ui::editors {

// Key of the group for registering and for unregistering; both calls must pass the same text, or
// the last stop would leave the group behind. Being inline, the constant is one object shared by
// the files that include this header.
inline constexpr const char* kFilterControlStringsGroup = "FilterControl";

// These are declarations alone; the texts stand in the source file. A record that is declared and
// defined but has no row in the table there still compiles and links, yet it is neither registered
// nor counted.
extern const ui::core::TResStringRec cxSFilterBoolOperatorAnd;
extern const ui::core::TResStringRec cxSFilterBoolOperatorOr;
extern const ui::core::TResStringRec cxSFilterBoolOperatorNotAnd;
extern const ui::core::TResStringRec cxSFilterBoolOperatorNotOr;
extern const ui::core::TResStringRec cxSFilterRootButtonCaption;
extern const ui::core::TResStringRec cxSFilterAddCondition;
extern const ui::core::TResStringRec cxSFilterAddGroup;
extern const ui::core::TResStringRec cxSFilterRemoveRow;
extern const ui::core::TResStringRec cxSFilterClearAll;
extern const ui::core::TResStringRec cxSFilterFooterAddCondition;
extern const ui::core::TResStringRec cxSFilterGroupCaption;
extern const ui::core::TResStringRec cxSFilterRootGroupCaption;
extern const ui::core::TResStringRec cxSFilterControlNullString;
extern const ui::core::TResStringRec cxSFilterErrorBuilding;
extern const ui::core::TResStringRec cxSFilterDialogCaption;
extern const ui::core::TResStringRec cxSFilterDialogInvalidValue;
extern const ui::core::TResStringRec cxSFilterDialogUse;
extern const ui::core::TResStringRec cxSFilterDialogSingleCharacter;
extern const ui::core::TResStringRec cxSFilterDialogCharactersSeries;
extern const ui::core::TResStringRec cxSFilterDialogOperationAnd;
extern const ui::core::TResStringRec cxSFilterDialogOperationOr;
extern const ui::core::TResStringRec cxSFilterDialogRows;
extern const ui::core::TResStringRec cxSFilterControlDialogCaption;
extern const ui::core::TResStringRec cxSFilterControlDialogNewFile;
extern const ui::core::TResStringRec cxSFilterControlDialogOpenDialogCaption;
extern const ui::core::TResStringRec cxSFilterControlDialogSaveDialogCaption;
extern const ui::core::TResStringRec cxSFilterControlDialogActionSaveCaption;
extern const ui::core::TResStringRec cxSFilterControlDialogActionSaveHint;
extern const ui::core::TResStringRec cxSFilterControlDialogActionOpenCaption;
extern const ui::core::TResStringRec cxSFilterControlDialogActionOpenHint;
extern const ui::core::TResStringRec cxSFilterControlDialogActionApplyCaption;
extern const ui::core::TResStringRec cxSFilterControlDialogActionOkCaption;
extern const ui::core::TResStringRec cxSFilterControlDialogActionCancelCaption;
extern const ui::core::TResStringRec cxSFilterControlDialogFileExt;
extern const ui::core::TResStringRec cxSFilterControlDialogFileFilter;

// The identifiers in registration order.
int FilterControlStringCount();
// Gives null outside 0 to FilterControlStringCount() - 1. The result points at a string literal,
// so the caller must not free it.
const char* FilterControlStringName(int index);

// Starts nest: after two of them the first stop leaves the group registered and the second removes
// it. StartFilterEditsUnit makes one such start itself, so users of that unit need no call of
// their own.
void StartFilterControlStringsUnit();
// Must match an earlier start; a start left without its stop keeps the group registered.
void StopFilterControlStringsUnit();

}  // namespace ui::editors
