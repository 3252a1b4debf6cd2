// The fields a live result shows. A live SELECT hands the caller its
// table's own cursor; the cursor's descriptors are replaced by one per
// result column, in select-list order: a plain column is the source
// field's definition (so its offset reads and writes the table's field)
// under the column's result name, numbered by its result column (RecordID
// keeps 65535). The table's records, indexes and filters are untouched:
// expressions over the table keep naming its fields (ColumnDefinition).
//
// A computed column would be a calculated field placed after the stored
// record, which a table cursor's record buffers do not hold; such a result
// keeps the table's own descriptors.
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/source_table.h"

namespace engine {

void TDataQuery::SetResultFieldDescs() {
  TSourceTable* driver = FirstSourceTable();
  if (driver == nullptr || driver->Cursor == nullptr) return;
  TDataCursor& cursor = *driver->Cursor;
  std::vector<TFieldDefinition> fields;
  fields.reserve(ResultFields.size());
  for (const auto& column : ResultFields) {
    if (column->Computed != 0 || column->AggregateKind != kAggregateNone || column->SourceTable != driver ||
        column->FieldNumber == 0) {
      return;
    }
    const bool system = column->FieldNumber == kRecordIDFieldNumber || column->FieldNumber == kRecordHashFieldNumber;
    if (!system && column->FieldNumber > cursor.FieldCount()) return;
    TFieldDefinition field = system ? cursor.GetTableFieldDef(column->FieldNumber)
                                    : cursor.GetFieldDesc(column->FieldNumber).Definition;
    field.SetName(column->DisplayName);
    if (column->FieldNumber != kRecordIDFieldNumber) field.SetNumber(static_cast<uint16_t>(fields.size() + 1));
    field.SetExcluded(column->Hidden != 0);
    fields.push_back(field);
  }
  cursor.SetFieldDescs(fields);
}

}  // namespace engine
