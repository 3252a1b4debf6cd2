// Preparation of ALTER TABLE: the table's new field and index definitions
// built from its current ones and the statement's actions, and the
// table-change flag set by every action and option that changes something.
//
// Field numbers: a kept or redefined field keeps its number (the table
// operation matches old and new fields by it); an added field takes the
// next number above the highest. An AT position of 0 is no AT clause.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/foundation/core/field_definition.h"
#include "engine/foundation/text/collation.h"
#include "engine/sql/prepare/column_definition.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"

namespace engine {

namespace {

// Returns fields.size() when no name matches, so callers must compare the result with the size
// before using it as an index.
size_t FindField(const std::vector<TFieldDefinition>& fields, std::string_view name) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (CompareShortText(fields[i].Name(), name) == 0) return i;
  }
  return fields.size();
}

// The key a table has when it defines none: unique, on the record ID field alone.
TIndexDefinition DefaultPrimary() {
  TIndexDefinition key;
  key.SetFieldNumber(0, kRecordIDFieldNumber);
  key.SetFieldCount(1);
  key.SetUnique(true);
  return key;
}

}  // namespace

// Edits a local copy of the field list, then stores fields and indexes as definition records. The
// order matters: indexes are built against the finished list, so the column actions must come
// first.
void TDataQuery::PrepareAlterTable() {
  // FieldDefinitions is appended to further down, so the definitions of an earlier preparation
  // must be released first.
  FreeDefinitions();
  OpenTargetTable();
  // With IF EXISTS and no such table, preparation ends before the cursor is opened and no
  // definitions are built.
  if (IfExists != 0 && !TargetExists()) return;
  TExpressionVerifier& verifier = Owner->Verifier();
  TDataCursor& cursor = *ResultCursor;
  cursor.ReadOnly = true;
  cursor.Exclusive = false;
  cursor.OpenCursor(false);
  // From here on the cursor is open, so any error must pass through the handler below, which
  // closes it and resets ReadOnly.
  try {
    const TDataTable& table = *cursor.Table();
    // 2. Options: the table's values where none is given.
    if (EncryptionGiven == 0) {
      // An option that is given counts as a change even when its value equals the table's current
      // one; no comparison is made.
      Encrypted = table.IsEncrypted() ? 1 : 0;
    } else {
      TableChange = 1;
    }
    if (LocaleGiven == 0) LocaleID = table.GetLocaleID(); else TableChange = 1;
    if (IndexPageSizeGiven == 0) IndexPageSize = table.GetIndexPageSize(); else TableChange = 1;
    if (BlobBlockSizeGiven == 0) BlobBlockSize = table.GetBlobBlockSize(); else TableChange = 1;
    if (DescriptionGiven == 0) Description = table.GetDescription(); else TableChange = 1;
    if (UserMajorVersionGiven == 0) UserMajorVersion = table.GetUserMajorVersion(); else TableChange = 1;
    if (UserMinorVersionGiven == 0) UserMinorVersion = table.GetUserMinorVersion(); else TableChange = 1;
    if (StopWordsGiven != 0 || SpaceCharsGiven != 0 || IncludeCharsGiven != 0) TableChange = 1;

    // 3. The current fields.
    std::vector<TFieldDefinition> fields;
    uint16_t highest = 0;
    for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
      TFieldDefinition field = cursor.GetTableFieldDef(n);
      fields.push_back(field);
      // Taken from the field's own number, not its position n, since an AT clause can leave the
      // two different.
      highest = std::max(highest, field.Number());
    }

    // 4. Column actions in statement order.
    for (const auto& column : CreateFields) {
      const uint32_t line = column->ColumnNode != nullptr ? column->ColumnNode->Line : 0;
      const uint32_t col = column->ColumnNode != nullptr ? column->ColumnNode->Column : 0;
      // Looked up again for each action, so a later action sees the columns that earlier ones
      // added, dropped or renamed.
      const size_t at = FindField(fields, column->ColumnName);
      auto missing = [&]() {
        // True tells the caller to skip the action because of IF EXISTS; otherwise an error is
        // raised.
        if (column->IfExists != 0) return true;
        if (column->ColumnNode != nullptr) verifier.RaiseExpectedKind(*column->ColumnNode, kKindMaskColumn);
        verifier.RaiseError(line, col, "Expected column name but instead found " + column->ColumnName);
      };
      if (column->Add != 0) {
        if (at < fields.size()) {
          if (column->IfNotExists != 0) continue;
          verifier.RaiseError(line, col, "Duplicate " + column->ColumnName + " column not allowed");
        }
        // `highest` is not lowered by a drop: with fields 1 to 5, dropping 5 and adding one gives
        // number 6. Reusing 5 would match the new field with the old one.
        const TFieldDefinition field = NewColumnField(*column, ++highest);
        // AT counts from 1: with four fields, AT 2 inserts at index 1 and AT 5 appends. A larger
        // position also appends.
        if (column->AtPosition != 0 && column->AtPosition <= fields.size() + 1) {
          fields.insert(fields.begin() + (column->AtPosition - 1), field);
        } else {
          fields.push_back(field);
        }
        TableChange = 1;
      } else if (column->Drop != 0) {
        if (at >= fields.size()) {
          if (missing()) continue;
        }
        fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(at));
        TableChange = 1;
      } else if (column->Redefine != 0) {
        if (at >= fields.size()) {
          if (missing()) continue;
        }
        TFieldDefinition field = fields[at];
        // Taken out first, so AT counts the remaining fields. For A, B, C, D, redefining B AT 4
        // leaves A, C, D and puts B at index 3, last. Without AT it returns to its old place.
        fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(at));
        size_t place = at;
        if (column->AtPosition != 0) {
          place = column->AtPosition <= fields.size() + 1 ? column->AtPosition - 1u : fields.size();
        }
        if (column->DataType != 0) SetColumnType(field, *column);
        if (!column->NewName.empty()) field.SetName(column->NewName);
        if (column->DescriptionGiven != 0) field.SetDescription(column->Description);
        if (column->CharCaseGiven != 0) field.SetCharCase(column->CharCase);
        if (column->RequiredGiven != 0) field.SetRequired(column->Required != 0);
        if (column->DefaultGiven != 0) field.SetDefaultText(column->Default);
        if (column->MinimumGiven != 0) field.SetMinText(column->Minimum);
        if (column->MaximumGiven != 0) field.SetMaxText(column->Maximum);
        if (column->CompressionGiven != 0) field.SetBlobCompression(column->Compression);
        fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(place), field);
        TableChange = 1;
      }
    }
    for (const TFieldDefinition& field : fields) {
      TDefinitionRecord record{};
      std::copy(field.Bytes.begin(), field.Bytes.end(), record.begin());
      FieldDefinitions.push_back(record);
    }
    FieldDefinitionCount = static_cast<uint16_t>(fields.size());

    // 5. Indexes: the current ones, then the primary-key actions.
    IndexDefinitions.assign(kMaxIndexDefinitions, TDefinitionRecord{});
    auto store = [&](size_t slot, const TIndexDefinition& index) {
      std::copy(index.Bytes.begin(), index.Bytes.end(), IndexDefinitions[slot].begin());
    };
    const TIndexDefinition* current_primary = table.GetIndexDef(0);
    store(0, current_primary != nullptr && current_primary->FieldCount() > 0 ? *current_primary : DefaultPrimary());
    uint8_t slot = 0;
    // Two slots are held back, for the primary and full-text indexes, so secondary indexes cannot
    // overwrite the last one.
    const uint8_t count = std::min<uint8_t>(table.GetIndexCount(), kMaxIndexDefinitions - 2);
    for (uint8_t n = 1; n <= count; ++n) {
      const TIndexDefinition* index = table.GetIndexDef(n);
      // The slot advances only when an index is stored, so gaps close: if index 2 of 3 is empty,
      // index 3 moves to slot 2.
      if (index != nullptr && index->FieldCount() > 0 && !index->Name().empty()) store(++slot, *index);
    }
    LastIndexSlot = slot;
    bool dropped = false;
    for (const auto& action : CreateIndexes) {
      // Only unnamed entries are primary-key actions; named ones are passed over here.
      if (!action->IndexName.empty()) continue;
      TableChange = 1;
      if (action->Drop != 0) {
        store(0, DefaultPrimary());
        // The open cursor still reports the old primary key, so this flag is what lets an ADD
        // follow a DROP in one statement.
        dropped = true;
        continue;
      }
      if (action->Add != 0 && !dropped && !cursor.IsDefaultPrimaryIndex()) {
        verifier.RaiseError(action->Line, action->Column,
                            "Cannot REDEFINE an existing primary index using the ADD keyword");
      }
      // Given the edited field list, so the key can use columns added or renamed by this same
      // statement.
      TIndexDefinition key = BuildIndexDefinition(*action, fields);
      key.SetUnique(true);
      store(0, key);
    }
    // 6. The full-text index.
    const TIndexDefinition* text = table.GetIndexDef(kTextIndex);
    store(kMaxIndexDefinitions - 1, text != nullptr ? *text : TIndexDefinition::TextIndex());
    if (TextIndex != nullptr) {
      TIndexDefinition rebuilt = BuildIndexDefinition(*TextIndex, fields);
      // Name, compression, uniqueness and case setting are fixed here, overriding whatever
      // BuildIndexDefinition set.
      rebuilt.SetName("Sys Text");
      rebuilt.SetCompression(kCompressFull);
      rebuilt.SetUnique(false);
      rebuilt.SetCaseInsensitive(false);
      store(kMaxIndexDefinitions - 1, rebuilt);
      TableChange = 1;
    }
  } catch (...) {
    cursor.CloseCursor(true);
    cursor.ReadOnly = false;
    throw;
  }
  // 7.
  cursor.CloseCursor(true);
  cursor.ReadOnly = false;
}

}  // namespace engine
