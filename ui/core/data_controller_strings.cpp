/*
 * Defines the texts for the data controller's stream, index and mode errors and offers them to the
 * resource-string repository. Start-up registers the group name together with a function that adds
 * each record under its identifier, and shut-down removes the group by the same name. A shared
 * unit counter decides which of these calls act.
 */
#include "ui/core/data_controller_strings.h"

#include "platform/unit_counter.h"

namespace ui::core {

// The header must stay included above: its extern declarations give these records external
// linkage, which a const at namespace scope otherwise lacks.
const TResStringRec cxSDataReadError = {"Stream read error"};
const TResStringRec cxSDataWriteError = {"Stream write error"};
const TResStringRec cxSDataItemExistError = {"Item already exists"};
const TResStringRec cxSDataRecordIndexError = {"RecordIndex out of range"};
const TResStringRec cxSDataItemIndexError = {"ItemIndex out of range"};
const TResStringRec cxSDataProviderModeError = {"This operation is not supported in provider mode"};
const TResStringRec cxSDataInvalidStreamFormat = {"Invalid stream format"};
const TResStringRec cxSDataRowIndexError = {"RowIndex out of range"};
const TResStringRec cxSDataCustomDataSourceInvalidCompare = {"GetInfoForCompare not implemented"};
const TResStringRec cxSDBDetailFilterControllerNotFound = {"DetailFilterController not found"};
const TResStringRec cxSDBNotInGridMode = {"DataController not in GridMode"};
const TResStringRec cxSDBKeyFieldNotFound = {"Key Field not found"};

namespace {

platform::UnitCounter data_controller_strings_unit_counter;

// The names are literals that repeat the identifiers, so a renamed or added record must be edited
// here too; the compiler does not compare the two.
void AddDataControllerStrings(TdxProductResourceStrings* group) {
  group->Add("cxSDataReadError", &cxSDataReadError);
  group->Add("cxSDataWriteError", &cxSDataWriteError);
  group->Add("cxSDataItemExistError", &cxSDataItemExistError);
  group->Add("cxSDataRecordIndexError", &cxSDataRecordIndexError);
  group->Add("cxSDataItemIndexError", &cxSDataItemIndexError);
  group->Add("cxSDataProviderModeError", &cxSDataProviderModeError);
  group->Add("cxSDataInvalidStreamFormat", &cxSDataInvalidStreamFormat);
  group->Add("cxSDataRowIndexError", &cxSDataRowIndexError);
  group->Add("cxSDataCustomDataSourceInvalidCompare", &cxSDataCustomDataSourceInvalidCompare);
  group->Add("cxSDBDetailFilterControllerNotFound", &cxSDBDetailFilterControllerNotFound);
  group->Add("cxSDBNotInGridMode", &cxSDBNotInGridMode);
  group->Add("cxSDBKeyFieldNotFound", &cxSDBKeyFieldNotFound);
}

}  // namespace

void StartDataControllerStringsUnit() {
  if (data_controller_strings_unit_counter.Start()) GetResourceStringsRepository()->RegisterProduct(kDataControllerStringsGroup, AddDataControllerStrings);
}

// Acts only when Stop returns true, so the group outlives a shut-down that is not the last.
void StopDataControllerStringsUnit() {
  if (data_controller_strings_unit_counter.Stop()) GetResourceStringsRepository()->UnregisterProduct(kDataControllerStringsGroup);
}

}  // namespace ui::core
