// Calculated fields: a cursor field whose value is not stored but computed
// from the other fields of the record each time a record is handed out.
//
// The expression reads the record through the column callback below: a
// column node names a field by FieldNumber (ColumnDefinition: a cursor
// field, or for a live SQL result the table's field) and gets the field's
// stored bytes (the stored form of every type but BLOB is the value form
// of the evaluator), its type and its null flag. A BLOB column gets the
// value's bytes, read through a temporary BLOB handle on a copy of the
// record, so that the record itself keeps its stored references.
#include <cstring>
#include <string>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/data_types.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_evaluator.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

void ReadColumn(void* context, uintptr_t row, TExpToken& node) {
  TDataCursor& cursor = *static_cast<TDataCursor*>(context);
  const auto* record = reinterpret_cast<const uint8_t*>(row);
  const TFieldDefinition* column = cursor.ColumnDefinition(node.FieldNumber);
  if (!column) {
    node.SetNullZeroed();
    return;
  }
  const TFieldDefinition& definition = *column;
  const uint32_t offset = definition.Offset();
  const uint32_t size = definition.PhysicalSize();
  node.DataType = definition.DataType();
  node.SubType = definition.SubType();
  node.IsNull = record[offset] == 0 ? 1 : 0;
  if (definition.DataType() != kTypeBlob) {
    node.SetValueSize(size);
    std::memset(node.Value(), 0, node.ValueCapacity());
    if (!node.IsNull) std::memcpy(node.Value(), record + offset + 1, size);
    return;
  }
  node.SetValueSize(1);
  std::memset(node.Value(), 0, node.ValueCapacity());
  if (!node.IsNull) cursor.ReadBlobColumn(node.FieldNumber, record, node, true);
}

}  // namespace

void TDataCursor::SetFieldCalculation(uint16_t field, TExpToken* expression) {
  if (field < 1 || field > fields_.size()) RaiseField(DUVEZE_OUTOFRANGE, std::to_string(field));
  fields_[field - 1]->Calculation = expression;
  has_calculated_fields_ = false;
  for (const auto& descriptor : fields_) has_calculated_fields_ = has_calculated_fields_ || descriptor->Calculation;
}

void TDataCursor::CalculateFields(uint8_t* record) {
  if (!has_calculated_fields_ || SuspendCalculations || fields_.empty() || !record) return;
  TExpToken result;
  for (const auto& descriptor : fields_) {
    TExpToken* expression = descriptor->Calculation;
    if (!expression) continue;
    const TFieldDefinition& definition = descriptor->Definition;
    if (definition.DataType() == kTypeBlob) continue;
    EvaluateExpression(expression, reinterpret_cast<uintptr_t>(record), this, locale_id_, ReadColumn);
    const uint32_t offset = definition.Offset();
    const uint32_t size = definition.PhysicalSize();
    if (offset + 1u + size > record_size_) continue;
    // The value in the field's own type, size and scale.
    result.IsNull = 0;
    result.DataType = definition.DataType();
    result.SubType = definition.SubType();
    result.Scale = definition.PhysicalDecimals();
    result.SetValueSize(size);
    std::memset(result.Value(), 0, result.ValueCapacity());
    if (!expression->IsNull) result.AssignValue(*expression);
    std::memset(record + offset + 1, 0, size);
    if (expression->IsNull || result.IsNull) {
      record[offset] = 0;
      continue;
    }
    record[offset] = 1;
    std::memcpy(record + offset + 1, result.Value(), size);
  }
}

}  // namespace engine
