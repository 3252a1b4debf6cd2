/*
 * Defines the filter editors' user-visible texts and publishes them by identifier in the
 * resource-string repository. Each text is a constant record, and kEntries pairs its identifier
 * with its address; that one table drives the callback that fills the repository group, the count
 * and the lookup by index. A unit counter decides which start registers and which stop
 * unregisters, so the two calls have to be paired. A new text needs a record here, an extern
 * declaration in the header and a row in kEntries.
 */
#include "ui/editors/filter_control_strings.h"

#include <iterator>

#include "platform/unit_counter.h"

namespace ui::editors {

// A const at namespace scope is local to its file by default. These records can be used from other
// files because the header included above has already declared them extern; dropping a declaration
// there would make its record file-local.
const ui::core::TResStringRec cxSFilterBoolOperatorAnd = {"AND"};
const ui::core::TResStringRec cxSFilterBoolOperatorOr = {"OR"};
const ui::core::TResStringRec cxSFilterBoolOperatorNotAnd = {"NOT AND"};
const ui::core::TResStringRec cxSFilterBoolOperatorNotOr = {"NOT OR"};
const ui::core::TResStringRec cxSFilterRootButtonCaption = {"Filter"};
// By the Windows caption convention the ampersand makes the next letter the access key. The four
// captions from here to cxSFilterClearAll use C, G, R and A, so a reworded one should keep a
// letter the others do not take.
const ui::core::TResStringRec cxSFilterAddCondition = {"Add &Condition"};
const ui::core::TResStringRec cxSFilterAddGroup = {"Add &Group"};
const ui::core::TResStringRec cxSFilterRemoveRow = {"&Remove Row"};
const ui::core::TResStringRec cxSFilterClearAll = {"Clear &All"};
const ui::core::TResStringRec cxSFilterFooterAddCondition = {"press the button to add a new condition"};
const ui::core::TResStringRec cxSFilterGroupCaption = {"applies to the following conditions"};
const ui::core::TResStringRec cxSFilterRootGroupCaption = {"<root>"};
const ui::core::TResStringRec cxSFilterControlNullString = {"<empty>"};
const ui::core::TResStringRec cxSFilterErrorBuilding = {"Can't build filter from source"};
const ui::core::TResStringRec cxSFilterDialogCaption = {"Custom Filter"};
const ui::core::TResStringRec cxSFilterDialogInvalidValue = {"Invalid value"};
const ui::core::TResStringRec cxSFilterDialogUse = {"Use"};
const ui::core::TResStringRec cxSFilterDialogSingleCharacter = {"to represent any single character"};
const ui::core::TResStringRec cxSFilterDialogCharactersSeries = {"to represent any series of characters"};
// Same words as cxSFilterBoolOperatorAnd and cxSFilterBoolOperatorOr, but separate records under
// separate names, so rewording one pair leaves the other as it is.
const ui::core::TResStringRec cxSFilterDialogOperationAnd = {"AND"};
const ui::core::TResStringRec cxSFilterDialogOperationOr = {"OR"};
const ui::core::TResStringRec cxSFilterDialogRows = {"Show rows where:"};
const ui::core::TResStringRec cxSFilterControlDialogCaption = {"Filter builder"};
// The suffix here, the bare extension in cxSFilterControlDialogFileExt and the pattern in
// cxSFilterControlDialogFileFilter have to agree; another extension means changing all three.
const ui::core::TResStringRec cxSFilterControlDialogNewFile = {"untitled.flt"};
const ui::core::TResStringRec cxSFilterControlDialogOpenDialogCaption = {"Open an existing filter"};
const ui::core::TResStringRec cxSFilterControlDialogSaveDialogCaption = {"Save the active filter to file"};
const ui::core::TResStringRec cxSFilterControlDialogActionSaveCaption = {"&Save As..."};
const ui::core::TResStringRec cxSFilterControlDialogActionSaveHint = {"Save As|Saves the active filter with a new name"};
const ui::core::TResStringRec cxSFilterControlDialogActionOpenCaption = {"&Open..."};
const ui::core::TResStringRec cxSFilterControlDialogActionOpenHint = {"Open|Opens an existing filter"};
const ui::core::TResStringRec cxSFilterControlDialogActionApplyCaption = {"&Apply"};
const ui::core::TResStringRec cxSFilterControlDialogActionOkCaption = {"OK"};
const ui::core::TResStringRec cxSFilterControlDialogActionCancelCaption = {"Cancel"};
const ui::core::TResStringRec cxSFilterControlDialogFileExt = {"flt"};
// In the Windows file dialog form the part before the bar is shown to the user and the part after
// it selects the files. A translation may reword the first part but must leave the bar and the
// pattern intact.
const ui::core::TResStringRec cxSFilterControlDialogFileFilter = {"Filters (*.flt)|*.flt"};

namespace {

platform::UnitCounter counter;

// Points at the record and does not copy it, so the record must outlive the table's users; the
// constants above do, having static storage.
struct Entry {
  const char* name;
  const ui::core::TResStringRec* record;
};

// Row order is both the order in which AddStrings adds and the index that FilterControlStringName
// takes, so a row inserted in the middle shifts the later indexes. Holding just literals and
// addresses, the table is a compile-time constant.
constexpr Entry kEntries[] = {
    {"cxSFilterBoolOperatorAnd", &cxSFilterBoolOperatorAnd},
    {"cxSFilterBoolOperatorOr", &cxSFilterBoolOperatorOr},
    {"cxSFilterBoolOperatorNotAnd", &cxSFilterBoolOperatorNotAnd},
    {"cxSFilterBoolOperatorNotOr", &cxSFilterBoolOperatorNotOr},
    {"cxSFilterRootButtonCaption", &cxSFilterRootButtonCaption},
    {"cxSFilterAddCondition", &cxSFilterAddCondition},
    {"cxSFilterAddGroup", &cxSFilterAddGroup},
    {"cxSFilterRemoveRow", &cxSFilterRemoveRow},
    {"cxSFilterClearAll", &cxSFilterClearAll},
    {"cxSFilterFooterAddCondition", &cxSFilterFooterAddCondition},
    {"cxSFilterGroupCaption", &cxSFilterGroupCaption},
    {"cxSFilterRootGroupCaption", &cxSFilterRootGroupCaption},
    {"cxSFilterControlNullString", &cxSFilterControlNullString},
    {"cxSFilterErrorBuilding", &cxSFilterErrorBuilding},
    {"cxSFilterDialogCaption", &cxSFilterDialogCaption},
    {"cxSFilterDialogInvalidValue", &cxSFilterDialogInvalidValue},
    {"cxSFilterDialogUse", &cxSFilterDialogUse},
    {"cxSFilterDialogSingleCharacter", &cxSFilterDialogSingleCharacter},
    {"cxSFilterDialogCharactersSeries", &cxSFilterDialogCharactersSeries},
    {"cxSFilterDialogOperationAnd", &cxSFilterDialogOperationAnd},
    {"cxSFilterDialogOperationOr", &cxSFilterDialogOperationOr},
    {"cxSFilterDialogRows", &cxSFilterDialogRows},
    {"cxSFilterControlDialogCaption", &cxSFilterControlDialogCaption},
    {"cxSFilterControlDialogNewFile", &cxSFilterControlDialogNewFile},
    {"cxSFilterControlDialogOpenDialogCaption", &cxSFilterControlDialogOpenDialogCaption},
    {"cxSFilterControlDialogSaveDialogCaption", &cxSFilterControlDialogSaveDialogCaption},
    {"cxSFilterControlDialogActionSaveCaption", &cxSFilterControlDialogActionSaveCaption},
    {"cxSFilterControlDialogActionSaveHint", &cxSFilterControlDialogActionSaveHint},
    {"cxSFilterControlDialogActionOpenCaption", &cxSFilterControlDialogActionOpenCaption},
    {"cxSFilterControlDialogActionOpenHint", &cxSFilterControlDialogActionOpenHint},
    {"cxSFilterControlDialogActionApplyCaption", &cxSFilterControlDialogActionApplyCaption},
    {"cxSFilterControlDialogActionOkCaption", &cxSFilterControlDialogActionOkCaption},
    {"cxSFilterControlDialogActionCancelCaption", &cxSFilterControlDialogActionCancelCaption},
    {"cxSFilterControlDialogFileExt", &cxSFilterControlDialogFileExt},
    {"cxSFilterControlDialogFileFilter", &cxSFilterControlDialogFileFilter},
};

// Passed to RegisterProduct as the callback that fills the group; the repository is given the
// record's address under its identifier.
void AddStrings(ui::core::TdxProductResourceStrings* group) {
  for (const Entry& e : kEntries) group->Add(e.name, e.record);
}

}  // namespace

// Taken from the array itself, so it follows an added row without further change; the present rows
// give 35.
int FilterControlStringCount() { return static_cast<int>(std::size(kEntries)); }

// Both bounds are tested before the table is read: -1 and 35 give null, 0 gives
// "cxSFilterBoolOperatorAnd" and 34 gives "cxSFilterControlDialogFileFilter".
const char* FilterControlStringName(int index) {
  return index >= 0 && index < FilterControlStringCount() ? kEntries[index].name : nullptr;
}

void StartFilterControlStringsUnit() {
  if (counter.Start()) {
    ui::core::GetResourceStringsRepository()->RegisterProduct(kFilterControlStringsGroup, AddStrings);
  }
}

void StopFilterControlStringsUnit() {
  if (counter.Stop()) ui::core::GetResourceStringsRepository()->UnregisterProduct(kFilterControlStringsGroup);
}

}  // namespace ui::editors
