// The string table of the data controller's stream, index and mode errors: one resource-string record per
// identifier, registered as the group "Data Controller" in table order by the
// unit's start-up and removed by its last shut-down.
#pragma once

#include "ui/core/resource_strings.h"

namespace ui::core {

inline constexpr const char* kDataControllerStringsGroup = "Data Controller";

extern const TResStringRec cxSDataReadError;
extern const TResStringRec cxSDataWriteError;
extern const TResStringRec cxSDataItemExistError;
extern const TResStringRec cxSDataRecordIndexError;
extern const TResStringRec cxSDataItemIndexError;
extern const TResStringRec cxSDataProviderModeError;
extern const TResStringRec cxSDataInvalidStreamFormat;
extern const TResStringRec cxSDataRowIndexError;
extern const TResStringRec cxSDataCustomDataSourceInvalidCompare;
extern const TResStringRec cxSDBDetailFilterControllerNotFound;
extern const TResStringRec cxSDBNotInGridMode;
extern const TResStringRec cxSDBKeyFieldNotFound;

void StartDataControllerStringsUnit();
void StopDataControllerStringsUnit();

}  // namespace ui::core
