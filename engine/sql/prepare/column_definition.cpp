/*
 * Turns a parsed column definition into a field record: NewColumnField starts from a fresh record,
 * has SetColumnType settle type and sizes, then copies the remaining attributes.
 */
#include "engine/sql/prepare/column_definition.h"

namespace engine {

void SetColumnType(TFieldDefinition& field, const TCreateField& column) {
  field.SetDataType(column.DataType);
  field.SetSubType(column.SubType);
  // Cleared first, so a record changed from a sized string to another type keeps no old size.
  field.SetDeclaredSize(0);
  field.SetDeclaredDecimals(0);
  if (column.DataType == kTypeString || column.DataType == kTypeBytes || column.DataType == kTypeVarBytes) {
    field.SetDeclaredSize(column.Size);
  }
  if (column.DataType == kTypeBcd) field.SetDeclaredDecimals(static_cast<uint8_t>(column.Scale));
  // Must stay last, as it works from the values set above.
  SetFieldPhysicalSize(field);
}

TFieldDefinition NewColumnField(const TCreateField& column, uint16_t number) {
  TFieldDefinition field;
  field.SetNumber(number);
  field.SetName(column.ColumnName);
  SetColumnType(field, column);
  field.SetDescription(column.Description);
  field.SetRequired(column.Required != 0);
  field.SetCharCase(column.CharCase);
  field.SetDefaultText(column.Default);
  field.SetMinText(column.Minimum);
  field.SetMaxText(column.Maximum);
  field.SetBlobCompression(column.Compression);
  return field;
}

}  // namespace engine
