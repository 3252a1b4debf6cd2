// The fields a live result shows. A live SELECT hands the caller its
// table's own cursor; the cursor's descriptors are replaced by one per
// result column, in select-list order, each numbered by its result column:
//
//   a plain column   the table field's definition under the column's result
//                    name, so its offset reads and writes the table's field
//                    (a field shown twice is two descriptors at one offset;
//                    RecordID keeps 65535); origin "table.column";
//   a computed one   a calculated field of the column's result type, placed
//                    after the stored record and computed by the cursor
//                    from the column's expression for every record it hands
//                    out; empty origin.
//
// The table's records, indexes and filters are untouched: expressions over
// the table (the WHERE filters and the computed columns) keep naming its
// fields (ColumnDefinition), and only the stored record reaches its files.
//
// The descriptors point at the columns' expression trees, which the block
// owns. The cursor is the driver source's, which the block closes before
// it frees its columns, so no descriptor outlives its tree.
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/sql/data_query.h"
#include "engine/sql/execute/result_values.h"
#include "engine/sql/source_table.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"

namespace engine {

namespace {

constexpr size_t kMaxDisplayName = 60;

}  // namespace

void TDataQuery::SetResultFieldDescs() {
  TSourceTable* driver = FirstSourceTable();
  if (driver == nullptr || driver->Cursor == nullptr) return;
  TDataCursor& cursor = *driver->Cursor;
  const std::string database =
      cursor.GetSession().ServesRemoteClient() ? cursor.Database().Name() : cursor.GetDatabasePath();
  std::vector<TFieldDescriptor> fields;
  fields.reserve(ResultFields.size());
  for (const auto& column : ResultFields) {
    // What cannot be live never gets here (CanBeLive): a column of another
    // table or an aggregate would leave the table's own fields showing.
    if (column->AggregateKind != kAggregateNone) return;
    const uint16_t number = static_cast<uint16_t>(fields.size() + 1);
    TFieldDescriptor descriptor;
    if (column->Computed != 0) {
      if (column->Expression == nullptr) return;
      descriptor.Definition = ValueField(column->DisplayName.substr(0, kMaxDisplayName), column->ResultDataType,
                                         column->ResultSubType, column->ResultSize, column->ResultScale);
      descriptor.Definition.SetLayoutSkip(true);
      descriptor.Definition.SetNumber(number);
      descriptor.Calculation = column->Expression;
    } else {
      if (column->SourceTable != driver || column->FieldNumber == 0) return;
      const bool system =
          column->FieldNumber == kRecordIDFieldNumber || column->FieldNumber == kRecordHashFieldNumber;
      if (!system && column->FieldNumber > cursor.TableFieldCount()) return;
      TFieldDefinition field = cursor.GetTableFieldDef(column->FieldNumber);
      field.SetName(column->DisplayName.substr(0, kMaxDisplayName));
      if (column->FieldNumber != kRecordIDFieldNumber) field.SetNumber(number);
      descriptor.Definition = field;
      descriptor.Origin = (cursor.TableName() + "." + column->ColumnName).substr(0, kMaxOriginLength);
      descriptor.DatabaseName = database.substr(0, kMaxOriginLength);
    }
    descriptor.Definition.SetExcluded(column->Hidden != 0);
    fields.push_back(std::move(descriptor));
  }
  cursor.SetFieldDescs(fields);
  // The source's own record buffer takes the cursor's records whole.
  driver->AllocateRecordBuffer();
}

}  // namespace engine
