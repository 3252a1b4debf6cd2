// Preparation of the definition statements: the field and index definition
// records of CREATE TABLE and CREATE INDEX, and the target table of the
// statements that name one.
//
// Records: the block keeps 768-byte field definitions numbered 1, 2, ...
// (the layout of core/field_definition.h) and 32 index definition slots
// (storage/index_definition.h): 0 the primary index, 1..30 secondary
// indexes, 31 the full-text index. An index column names a field by its
// number; 65535 is the record identifier ("RecordID"), 65534 the record
// hash ("RecordHash").
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/foundation/core/field_definition.h"
#include "engine/foundation/text/collation.h"
#include "engine/sql/prepare/column_definition.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/storage/index_definition.h"

namespace engine {

namespace {

TDefinitionRecord RecordOf(const TFieldDefinition& field) {
  TDefinitionRecord record{};
  std::memcpy(record.data(), field.Bytes.data(), record.size());
  return record;
}

TDefinitionRecord RecordOf(const TIndexDefinition& index) {
  static_assert(kIndexDefinitionSize == kDefinitionRecordSize);
  TDefinitionRecord record{};
  std::memcpy(record.data(), index.Bytes.data(), record.size());
  return record;
}

}  // namespace

TFieldDefinition TDataQuery::FieldDefinitionAt(size_t index) const {
  TFieldDefinition field;
  if (index < FieldDefinitions.size()) std::memcpy(field.Bytes.data(), FieldDefinitions[index].data(), field.Bytes.size());
  return field;
}

TIndexDefinition TDataQuery::IndexDefinitionAt(size_t slot) const {
  TIndexDefinition index;
  if (slot < IndexDefinitions.size()) std::memcpy(index.Bytes.data(), IndexDefinitions[slot].data(), index.Bytes.size());
  return index;
}

void TDataQuery::FreeDefinitions() {
  FieldDefinitions.clear();
  IndexDefinitions.clear();
  FieldDefinitionCount = 0;
  LastIndexSlot = 0;
}

// The field number an index column names: a field of `fields` by name
// (without regard to case), then RecordID and RecordHash; else the
// verifier's column-name error at the column.
uint16_t TDataQuery::IndexColumnField(const TCreateIndexField& column,
                                      const std::vector<TFieldDefinition>& fields) const {
  for (const TFieldDefinition& field : fields) {
    if (CompareShortText(field.Name(), column.ColumnName) == 0) return field.Number();
  }
  if (CompareShortText(column.ColumnName, "RecordID") == 0) return kRecordIDFieldNumber;
  if (CompareShortText(column.ColumnName, "RecordHash") == 0) return kRecordHashFieldNumber;
  if (column.ColumnNode != nullptr) Owner->Verifier().RaiseExpectedKind(*column.ColumnNode, kKindMaskColumn);
  Owner->Verifier().RaiseError(column.Owner->Line, column.Owner->Column,
                               "Expected column name but instead found " + column.ColumnName);
}

TIndexDefinition TDataQuery::BuildIndexDefinition(const TCreateIndex& source,
                                                  const std::vector<TFieldDefinition>& fields) const {
  TIndexDefinition index;
  index.SetName(source.IndexName);
  index.SetCaseInsensitive(source.CaseInsensitive != 0);
  index.SetUnique(source.Unique != 0);
  index.SetCompression(source.Compression);
  bool any_descending = false;
  uint8_t count = 0;
  for (const auto& column : source.Columns) {
    if (count >= kMaxIndexKeyFields) break;
    index.SetFieldNumber(count, IndexColumnField(*column, fields));
    index.SetFieldDescending(count, column->Descending != 0);
    any_descending = any_descending || column->Descending != 0;
    ++count;
  }
  index.SetFieldCount(count);
  index.SetDescending(any_descending);
  return index;
}

void TDataQuery::PrepareCreateTable() {
  FreeDefinitions();
  OpenTargetTable();
  std::vector<TFieldDefinition> fields;
  for (const auto& column : CreateFields) {
    fields.push_back(NewColumnField(*column, static_cast<uint16_t>(fields.size() + 1)));
  }
  for (const TFieldDefinition& field : fields) FieldDefinitions.push_back(RecordOf(field));
  FieldDefinitionCount = static_cast<uint16_t>(fields.size());

  IndexDefinitions.assign(kMaxIndexDefinitions, TDefinitionRecord{});
  // The primary index (the definition without a name) takes slot 0, every
  // other one the next secondary slot; without a primary key the record
  // identifier keys the table.
  const auto primary = std::find_if(CreateIndexes.begin(), CreateIndexes.end(),
                                    [](const auto& index) { return index->IndexName.empty(); });
  if (primary == CreateIndexes.end()) {
    TIndexDefinition key;
    key.SetFieldNumber(0, kRecordIDFieldNumber);
    key.SetFieldCount(1);
    key.SetUnique(true);
    IndexDefinitions[0] = RecordOf(key);
  } else {
    TIndexDefinition key = BuildIndexDefinition(**primary, fields);
    key.SetUnique(true);
    IndexDefinitions[0] = RecordOf(key);
  }
  size_t slot = 0;
  for (const auto& index : CreateIndexes) {
    if (primary != CreateIndexes.end() && index.get() == primary->get()) continue;
    if (slot + 1 >= kMaxIndexDefinitions - 1) {
      Owner->Verifier().RaiseError(index->Line, index->Column, "Too many indexes for table " + TargetTableName);
    }
    IndexDefinitions[++slot] = RecordOf(BuildIndexDefinition(*index, fields));
  }
  LastIndexSlot = static_cast<uint8_t>(slot);  // below kMaxIndexDefinitions - 1
  TIndexDefinition text = TIndexDefinition::TextIndex();
  if (TextIndex != nullptr) {
    text = BuildIndexDefinition(*TextIndex, fields);
    text.SetName("Sys Text");
    text.SetCompression(kCompressFull);
    text.SetUnique(false);
    text.SetCaseInsensitive(false);
  }
  IndexDefinitions[kMaxIndexDefinitions - 1] = RecordOf(text);
}

void TDataQuery::PrepareCreateIndex() {
  FreeDefinitions();
  OpenTargetTable();
  TDataCursor& cursor = *ResultCursor;
  cursor.ReadOnly = true;
  cursor.Exclusive = false;
  cursor.OpenCursor(false);
  try {
    std::vector<TFieldDefinition> fields;
    for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
      TFieldDefinition field = cursor.GetFieldDesc(n).Definition;
      field.SetNumber(n);
      fields.push_back(field);
    }
    IndexDefinitions.assign(kMaxIndexDefinitions, TDefinitionRecord{});
    if (!CreateIndexes.empty()) {
      TIndexDefinition index = BuildIndexDefinition(*CreateIndexes.front(), fields);
      if (index.Name().empty()) index.SetName(IndexName);
      IndexDefinitions[0] = RecordOf(index);
    }
  } catch (...) {
    cursor.CloseCursor(true);
    throw;
  }
  cursor.CloseCursor(true);
  cursor.ReadOnly = false;
}

}  // namespace engine
