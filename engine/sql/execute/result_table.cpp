// The target table of a statement and the result table of a canned SELECT.
//
// Result table layout:
//   fields 1..n    one per result column, numbered by its result column
//                  number (hidden columns last);
//   then           the hidden companions: "Sys__Avg__Count"n (integer) per
//                  AVG column, "Sys__StdDev__Count"n (integer) and
//                  "Sys__StdDev__Sum"n (float) per STDDEV column, and one
//                  "Sys__Intersect__Mark"n (boolean) when a member is an
//                  INTERSECT; n is the companion's own field number;
//   primary index  the ORDER BY columns, else the GROUP BY columns, else
//                  the driver's current index fields the result carries,
//                  always ended by the record identifier (65535) so every
//                  key is unique;
//   "GroupBy"      the GROUP BY columns, with GROUP BY;
//   "Distinct"     the record hash (65534), not unique, with DISTINCT and
//                  no grouping: execution looks records up by digest.
// Hidden columns and companions carry the exclusion mark, so the record
// digest, a saved copy and a dataset's fields cover the visible columns
// only.
// A SELECT of the identity value has one integer field "Identity".
#include <algorithm>
#include <string>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/field_definition.h"
#include "engine/foundation/core/safe_object.h"
#include "engine/cursors/table_definition.h"
#include "engine/expressions/engine_raise.h"
#include "engine/foundation/text/path_names.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/execute/result_values.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"

namespace engine {

namespace {

TFieldDefinition Companion(TFieldDefinition field) {
  field.SetExcluded(true);
  return field;
}

void AddKeyField(TIndexDefinition& index, uint16_t field, bool descending) {
  const uint8_t at = index.FieldCount();
  if (at >= kMaxIndexKeyFields) return;
  index.SetFieldNumber(at, field);
  index.SetFieldDescending(at, descending);
  index.SetFieldCount(static_cast<uint8_t>(at + 1));
}

}  // namespace

TFieldDefinition ValueField(std::string_view name, TFieldDataType type, TFieldSubType sub_type, uint16_t size,
                            uint16_t scale) {
  TFieldDefinition field;
  field.SetName(name);
  field.SetDataType(type);
  field.SetSubType(sub_type);
  if (type == kTypeString) {
    field.SetDeclaredSize(static_cast<uint16_t>(size > 0 ? size - 1 : 0));
  } else if (type == kTypeBytes || type == kTypeVarBytes) {
    field.SetDeclaredSize(size);
  }
  if (type == kTypeBcd) field.SetDeclaredDecimals(static_cast<uint8_t>(scale));
  SetFieldPhysicalSize(field);
  return field;
}

void TDataQuery::OpenTargetTable() {
  TDataSession* session = GetSession();
  if (session == nullptr) RaiseEngineError(DUVEZE_SQLEXEC);
  CloseResult();
  std::string table_name;
  if (!TargetTableName.empty()) {
    TSourceTable probe(this);
    probe.SetTableName(TargetTableName);
    Directory = &OpenDatabaseDirectory(*session, probe.DatabaseName());
    table_name = std::string(probe.TableName());
  } else {
    Directory = &session->OpenDirectory("", session->GetPrivateDir(), false, false, false);
    table_name = Directory->GetTempTableName();
    const TDataEngine* engine = DataEngine();
    table_name = RemoveFileExt(table_name, engine != nullptr ? engine->TableDataExtension : ".dat");
  }
  auto cursor = std::make_unique<TDataCursor>(*Directory, false);
  cursor->SetTableName(table_name);
  if (TargetTableName.empty()) cursor->SetDisplayTableName("query (" + table_name + ")");
  ResultCursor = cursor.release();
  ResultCursorNotOwned = 0;
}

void TDataQuery::CloseResult() noexcept {
  // See TSourceTable::Close: the directory may have destroyed the cursor.
  if (ResultCursor != nullptr && ResultCursorNotOwned == 0 && TSafeObject::IsValid(ResultCursor)) {
    try {
      if (ResultCursor->Opened()) ResultCursor->CloseCursor(true);
    } catch (...) {
      // A statement's own result: nothing of it outlives the statement.
    }
    delete ResultCursor;
  }
  ResultCursor = nullptr;
  ResultCursorNotOwned = 0;
  if (Directory != nullptr) {
    TDataSession* session = GetSession();
    if (SessionHoldsDirectory(session, Directory)) session->CloseDirectory(Directory, false);
    Directory = nullptr;
  }
}

void TDataQuery::BuildResultDefinition(TTableDefinition& definition) {
  definition = TTableDefinition{};
  definition.LocaleID = LocaleID;
  uint32_t blob_block = 0;
  for (const auto& source : SourceTables) {
    if (source->Cursor != nullptr && source->Cursor->Table() != nullptr) {
      blob_block = std::max<uint32_t>(blob_block, source->Cursor->Table()->GetBlobBlockSize());
    }
  }
  if (blob_block >= kMinTableBlobBlockSize) definition.BlobBlockSize = blob_block;
  auto& fields = definition.Fields;
  auto add = [&](TFieldDefinition field) {
    field.SetNumber(static_cast<uint16_t>(fields.size() + 1));
    fields.push_back(field);
    return static_cast<uint16_t>(fields.size());
  };
  if (IdentityQuery != 0) {
    add(ValueField("Identity", kTypeInteger, kSubTypeNone, 4, 0));
  } else {
    for (const auto& column : ResultFields) {
      const bool plain = column->Computed == 0 && column->AggregateKind == kAggregateNone &&
                         column->SourceTable != nullptr && column->SourceTable->Cursor != nullptr &&
                         column->FieldNumber != 0 && column->FieldNumber <= column->SourceTable->Cursor->FieldCount();
      TFieldDefinition field;
      if (plain) {
        field = column->SourceTable->Cursor->GetFieldDesc(column->FieldNumber).Definition;
        field.SetName(column->DisplayName);
        field.SetRequired(false);
        field.SetMinText({});
        field.SetMaxText({});
        field.SetDefaultText({});
        field.SetLayoutSkip(false);
      } else {
        field = ValueField(column->DisplayName, column->ResultDataType, column->ResultSubType, column->ResultSize,
                           column->ResultScale);
      }
      field.SetExcluded(column->Hidden != 0);
      column->ResultColumnNumber = add(field);
    }
    for (const auto& column : ResultFields) {
      if (column->AggregateKind == kAggregateAvg) {
        const std::string n = std::to_string(fields.size() + 1);
        column->CompanionCount = add(Companion(ValueField("Sys__Avg__Count" + n, kTypeInteger, kSubTypeNone, 4, 0)));
      } else if (column->AggregateKind == kAggregateStdDev) {
        std::string n = std::to_string(fields.size() + 1);
        column->CompanionCount = add(Companion(ValueField("Sys__StdDev__Count" + n, kTypeInteger, kSubTypeNone, 4, 0)));
        n = std::to_string(fields.size() + 1);
        column->CompanionSum = add(Companion(ValueField("Sys__StdDev__Sum" + n, kTypeFloat, kSubTypeNone, 8, 0)));
      }
    }
    const bool intersect = std::any_of(SetMembers.begin(), SetMembers.end(), [](const auto& member) {
      return member->SetOperation == kSetIntersect || member->SetOperation == kSetIntersectAll;
    });
    if (intersect) {
      const std::string n = std::to_string(fields.size() + 1);
      IntersectMarkField = add(Companion(ValueField("Sys__Intersect__Mark" + n, kTypeBoolean, kSubTypeNone, 2, 0)));
    }
  }

  TTableIndexes& indexes = definition.Indexes;
  TIndexDefinition& primary = indexes.Places[kPrimaryIndex];
  if (!OrderByFields.empty()) {
    bool all_descending = true;
    for (const auto& item : OrderByFields) {
      AddKeyField(primary, item->ResultColumn, item->Descending != 0);
      all_descending = all_descending && item->Descending != 0;
    }
    primary.SetCaseInsensitive(CaseInsensitiveOrder != 0);
    primary.SetDescending(all_descending);
  } else if (!GroupByFields.empty()) {
    for (const auto& item : GroupByFields) AddKeyField(primary, item->ResultColumn, false);
  } else if (TSourceTable* driver = FirstSourceTable();
             driver != nullptr && driver->Cursor != nullptr && IdentityQuery == 0 && !driver->Cursor->IsNaturalOrder()) {
    const TIndexDefinition& current = driver->Cursor->GetIndexDef(driver->Cursor->IndexNumber());
    for (uint8_t i = 0; i < current.FieldCount(); ++i) {
      for (const auto& column : ResultFields) {
        if (column->Computed == 0 && column->AggregateKind == kAggregateNone && column->SourceTable == driver &&
            column->FieldNumber == current.FieldNumber(i)) {
          AddKeyField(primary, column->ResultColumnNumber, current.FieldDescending(i));
          break;
        }
      }
    }
  }
  AddKeyField(primary, kRecordIDFieldNumber, false);
  primary.SetUnique(true);
  uint8_t slot = 0;
  if (!GroupByFields.empty()) {
    TIndexDefinition& group = indexes.Places[++slot];
    group.SetName("GroupBy");
    for (const auto& item : GroupByFields) AddKeyField(group, item->ResultColumn, false);
  } else if (Distinct != 0) {
    TIndexDefinition& distinct = indexes.Places[++slot];
    distinct.SetName("Distinct");
    AddKeyField(distinct, kRecordHashFieldNumber, false);
  }
  indexes.SecondaryCount = slot;
  indexes.Places[kTextIndex] = TIndexDefinition::TextIndex();
}

void TDataQuery::CreateResultTable() {
  TDataSession* session = GetSession();
  if (ResultCursor == nullptr || session == nullptr) RaiseEngineError(DUVEZE_SQLEXEC);
  // A SELECT INTO makes a table of the database its target names: a
  // server's client needs the right to create tables there, as for CREATE
  // TABLE (its sources were checked for reading as they opened). Asked
  // before anything is created.
  if (!TargetTableName.empty() && session->ServesRemoteClient()) CheckRights(ResultCursor, kStatementCreateTable);
  TTableDefinition definition;
  BuildResultDefinition(definition);
  ResultCursor->Exclusive = true;
  ResultCursor->StatementOwned = true;
  ResultCursor->Temporary = TargetTableName.empty();
  ResultCursor->ReadOnly = false;
  // A password given with ENCRYPTED WITH is lent to the session for the
  // creation and taken back, also when the creation fails.
  const bool lend_password = Encrypted != 0 && !Password.empty() && !session->HasPassword(Password);
  if (Encrypted != 0) {
    definition.Encrypted = true;
    definition.Password = Password;
  }
  if (lend_password) session->AddPassword(Password);
  try {
    ResultCursor->CreateTable(definition, TargetTableName.empty());
    ResultCursor->OpenCursor(false);
  } catch (...) {
    if (lend_password) session->RemovePassword(Password);
    throw;
  }
  if (lend_password) session->RemovePassword(Password);
}

}  // namespace engine
