// The fields a live result shows. A live SELECT hands the caller its
// table's own cursor; the cursor's descriptors are replaced by one per
// result column, in select-list order: a plain column is the source
// field's definition under the column's result name. It keeps the source
// field's number: the cursor reads a field at its descriptor's offset and
// writes it through that number, so both reach the table's field. The
// table's records, indexes and filters are untouched: expressions over the
// table keep naming its fields (ColumnDefinition).
//
// A computed column would be a calculated field placed after the stored
// record, which a table cursor's record buffers do not hold, and a field
// shown twice would give two descriptors one number; such a result keeps
// the table's own descriptors.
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
    for (const TFieldDefinition& shown : fields) {
      if (shown.Number() == column->FieldNumber) return;
    }
    TFieldDefinition field = system ? cursor.GetTableFieldDef(column->FieldNumber)
                                    : cursor.GetFieldDesc(column->FieldNumber).Definition;
    field.SetName(column->DisplayName);
    field.SetExcluded(column->Hidden != 0);
    fields.push_back(field);
  }
  cursor.SetFieldDescs(fields);
}

}  // namespace engine
