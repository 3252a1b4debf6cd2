// UPDATE: the row loop over the sources, each row's target record read
// with its lock, its columns set in order from the values evaluated on the
// row, and posted; and the storing of one value into a column, shared with
// INSERT.
//
// The values are evaluated on the target's record buffer as the columns
// are set, so a value reading a column set before it in the list sees the
// new value (SET a = b, b = a leaves both holding b).
//
// Without joins a row standing on the record updated last is skipped;
// with joins every row of the join is applied, so a target record matching
// several joined rows is updated once per match. In an index's order the
// cursor is not moved to the record's new key after the update, so the
// scan does not pass over the records between; a record whose new key
// lies ahead of the scan is met there again, so the records updated are
// remembered (by physical number) and a record met again is passed over,
// with all its joined rows.
//
// When a sub-query read again for every row reads the target table, the
// records are chosen in a first pass and updated in a second
// (chosen_records.h), so that no row's test sees an earlier row's update.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/value_conversion.h"
#include "engine/sql/execute/chosen_records.h"
#include "engine/sql/data_query.h"
#include "engine/sql/execute/implicit_transaction.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/execute/select_loop.h"
#include "engine/storage/blob_buffer.h"

namespace engine {

void TDataQuery::StoreUpdateValue(size_t index, TExpToken& value, TDataCursor& cursor, uint8_t* record,
                                  std::string_view statement_name) {
  const TUpdateField& field = *UpdateFields[index];
  const uint32_t size = std::min(value.ValueSize(), value.ValueCapacity());
  if (field.DataType == kTypeBlob) {
    cursor.OpenBlob(field.FieldNumber, record, false, kBlobOpenWrite, false);
    cursor.TruncateBlob(field.FieldNumber, record, 0);
    if (value.IsNull != 0) return;
    uint32_t length = size;
    if (value.DataType == kTypeString) {
      length = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(value.Value()), size));
    } else if (value.DataType == kTypeBlob && value.SubType == kSubTypeMemo && length > 0) {
      --length;  // the memo's terminator
    }
    if (length > 0) cursor.PutBlob(field.FieldNumber, record, 0, length, value.Value());
    return;
  }
  if (value.IsNull != 0) {
    cursor.SetFieldData(field.FieldNumber, record, nullptr, true);
    return;
  }
  // The value whole (never a fixed number of bytes: a long string is not
  // cut short and nothing past the value is read), converted in place,
  // then a string ends inside its column.
  const uint32_t capacity = std::max<uint32_t>({size, field.Size, 64}) + 1;
  if (ValueWork.size() < capacity) ValueWork.resize(capacity);
  uint8_t* work = ValueWork.data();
  std::memset(work, 0, capacity);
  std::memcpy(work, value.Value(), size);
  // A number wider than an integer column would be stored cut to its
  // width, another number than the one given: the statement is refused
  // (its implicit transaction, or the caller, undoes what it stored).
  std::string shown;
  if (!FitsIntegerType(value.DataType, size, work, field.DataType, shown)) {
    IntegerTypeRange range;
    GetIntegerTypeRange(field.DataType, range);
    Owner->RaiseTableError("Value " + shown + " is out of range for column " + field.ColumnName + " (" + range.name +
                           ", " + std::to_string(range.lowest) + " to " + std::to_string(range.highest) + ") in " +
                           std::string(statement_name) + " statement");
  }
  if (value.DataType != field.DataType &&
      !ConvertDataValue(value.DataType, size, value.Scale, field.DataType, field.Size,
                        static_cast<uint8_t>(field.Scale), work, capacity)) {
    const std::string& text = UpdateValues[index]->ItemText.empty() ? value.Text : UpdateValues[index]->ItemText;
    Owner->RaiseTableError("Type mismatch between column " + field.ColumnName + " and value " + text + " in " +
                           std::string(statement_name) + " statement");
  }
  if (field.DataType == kTypeString && field.Size > 0) work[field.Size - 1] = 0;
  cursor.SetFieldData(field.FieldNumber, record, work, false);
}

void TDataQuery::UpdateTargetRecord(TDataCursor& cursor, uint8_t* record) {
  try {
    const TEngineErrorCode code = cursor.GetCurrentRecord(record, true);
    if (code != 0) cursor.RaiseError(code);
    for (size_t i = 0; i < UpdateFields.size() && i < UpdateValues.size(); ++i) {
      TExpToken* value = UpdateValues[i]->Value;
      if (value == nullptr) continue;
      EvaluateOnSources(value);
      StoreUpdateValue(i, *value, cursor, record, "UPDATE");
    }
    // The cursor keeps its place (the record buffer holds the record as
    // written): found again at the record's new key it would pass over the
    // records between, and when its filter no longer shows the record it
    // would stand on the next one, which the next step would then pass
    // over.
    cursor.ModifyRecord(record, true, false, false);
  } catch (...) {
    try {
      cursor.CancelRecord();
    } catch (...) {
      // The update's own error is the one that passes on.
    }
    FreeRowBlobs();
    throw;
  }
}

void TDataQuery::ExecuteUpdate() {
  TSourceTable* target = FirstSourceTable();
  if (target == nullptr || !target->IsOpen()) Owner->RaiseTableError("UPDATE without an open target table");
  if (target->RecordBuffer.empty()) target->AllocateRecordBuffer();
  TDataCursor& cursor = *target->Cursor;
  const bool joins = SourceTables.size() > 1;
  // As DELETE: WHERE into filters where indexes serve it, the rest per
  // row; the target keeps the driver's place.
  OptimizeWhereAndJoins();
  TImplicitTransaction transaction(*this, *target);
  TSuspendTargetRefresh suspended(*this);
  StartSubQueriesBeforeChanges();
  const bool two_passes = SubQueriesReadTargetPerRow();
  TReadLockWindow window;
  OpenSourceWindows(*this, window);
  uint8_t abort = 0;
  TSourceTable* driver = DriverTable();
  const uint64_t total = driver != nullptr && driver->IsOpen() ? driver->Cursor->GetRecordCount() : 0;
  // Two passes count as two walks over the driver.
  TLoopProgress progress(*this, two_passes ? total * 2 : total);
  if (two_passes) {
    // The values are computed in the second pass, on the record as the
    // updates before left it and on the joined row kept with it (SET
    // reads no sub-query).
    TChosenRecords chosen(*this, *target, joins);
    ChooseTargetRecords(chosen, progress, abort, false);
    for (size_t i = 0; i < chosen.Count() && abort == 0; ++i) {
      progress.Step(chosen.Number(i), abort);
      if (abort != 0) break;
      if (!chosen.Load(i)) continue;  // gone meanwhile
      UpdateTargetRecord(cursor, target->RecordBuffer.data());
      chosen.Changed(i);
      transaction.RowChanged();
      FreeRowBlobs();
    }
    transaction.Finish(abort != 0);
    if (abort == 0) progress.Finish(abort);
    return;
  }
  uint32_t last = 0;  // the record updated last
  // Records updated so far, kept while the target drives the loop in an
  // index's order; and the target's visit the current row belongs to.
  const bool moves = driver == target && !cursor.IsNaturalOrder();
  std::vector<bool> updated;
  uint64_t visit = 0;
  bool visit_applies = false;
  bool row = FirstRow();
  while (row && abort == 0) {
    progress.Step(driver->Cursor->GetPhysicalRecordNumber(), abort);
    if (abort != 0) break;
    if (!EvaluateScanExpression() || !EvaluateRowCondition()) {
      FreeRowBlobs();
      row = NextRow();
      continue;
    }
    const uint32_t number = cursor.GetPhysicalRecordNumber();
    const bool met_again = moves && number < updated.size() && updated[number];
    bool apply = false;
    if (joins) {
      if (target->RecordsVisited != visit) {
        visit = target->RecordsVisited;
        visit_applies = !met_again;
      }
      apply = visit_applies;
    } else {
      apply = number != last && !met_again && RowStillChosen(transaction, *target);
    }
    if (apply) {
      UpdateTargetRecord(cursor, target->RecordBuffer.data());
      last = number;
      if (moves) {
        if (number >= updated.size()) updated.resize(std::max<size_t>(number + 1, updated.size() * 2));
        updated[number] = true;
      }
      transaction.RowChanged();
    }
    FreeRowBlobs();
    row = NextRow();
  }
  transaction.Finish(abort != 0);
  if (abort == 0) progress.Finish(abort);
}

}  // namespace engine
