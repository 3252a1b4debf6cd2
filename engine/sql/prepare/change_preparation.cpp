// Preparation of UPDATE and INSERT: rights, target columns bound to the
// first table's fields, and the values verified against them.
#include <bit>
#include <string>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/prepare/statement_preparation.h"
#include "engine/sql/statement_rights.h"
#include "engine/storage/data_session.h"

namespace engine {

// Field resolver that refuses every name, so an expression verified with it cannot bind a column.
bool ResolveNoColumn(TQueryBlock* /*data*/, TExpToken& /*node*/) { return false; }

// The right the right-check hook is asked for a statement of `kind` on a
// table it names: the one right of the kind's row (statement_rights.h),
// Read for a kind that asks none there.
uint8_t RightOfStatement(TStatementKind kind) {
  const TStatementRights rights = StatementRights(kind);
  // A right is the index of its bit in the mask: Needs of binary 100 gives 2. A mask with no bit
  // or several has no single index, so it falls back to Read, as does a right asked on the
  // statement's database.
  if (rights.OnStatementDatabase || !std::has_single_bit(rights.Needs)) return drRead;
  return static_cast<uint8_t>(std::countr_zero(rights.Needs));
}

void TDataQuery::CheckRights(TDataCursor* cursor, TStatementKind kind) {
  TDataSession* session = GetSession();
  // Without a session or an assigned hook there is nobody to ask, and the statement goes on
  // unchecked.
  if (session == nullptr || !session->RightCheckHook.Assigned()) return;
  session->RightCheckHook(cursor, RightOfStatement(kind));
}

void TDataQuery::CheckChangeRights() {
  TDataSession* session = GetSession();
  TSourceTable* first = FirstSourceTable();
  if (session != nullptr && session->ServesRemoteClient() && first != nullptr) CheckRights(first->Cursor.get());
}

void TDataQuery::BindTargetColumns(bool star_allowed) {
  TExpressionVerifier& verifier = Owner->Verifier();
  TSourceTable* first = FirstSourceTable();
  // The loop head has no increment because a star changes the list while it is walked; each branch
  // moves `i` past what it has handled.
  for (size_t i = 0; i < UpdateFields.size();) {
    TUpdateField& field = *UpdateFields[i];
    if (field.ColumnName == "*" && field.ColumnNode == nullptr) {
      if (!star_allowed || first == nullptr || first->Cursor == nullptr) {
        verifier.RaiseError(0, 0, "Expected column name but instead found *");
      }
      // Erasing destroys the star's entry, so `field` must not be used from here on. The table's
      // fields are inserted in its place in field order: a star at 0 over three fields fills 0, 1
      // and 2 and leaves `i` at 3, so the entries made here, already bound, skip the name lookup
      // below.
      UpdateFields.erase(UpdateFields.begin() + static_cast<std::ptrdiff_t>(i));
      for (uint16_t n = 1; n <= first->Cursor->FieldCount(); ++n) {
        const TFieldDefinition& definition = first->Cursor->GetFieldDesc(n).Definition;
        auto made = std::make_unique<TUpdateField>(this);
        made->SourceTable = first;
        made->ColumnName = definition.Name();
        made->ItemText = made->ColumnName;
        made->TableName = first->CorrelationName();
        made->FieldNumber = n;
        made->DataType = definition.DataType();
        made->SubType = definition.SubType();
        made->Size = definition.PhysicalSize();
        made->Scale = definition.PhysicalDecimals();
        UpdateFields.insert(UpdateFields.begin() + static_cast<std::ptrdiff_t>(i), std::move(made));
        ++i;
      }
      continue;
    }
    TSourceTable* table = nullptr;
    uint16_t number = 0;
    // Field numbers start at 1, so a 0 counts as not found even when the lookup reports success.
    if (!FindSourceColumn(field.TableName, field.ColumnName, false, table, number) || number == 0) {
      verifier.RaiseExpectedKind(*field.ColumnNode, kKindMaskColumn);
    }
    // The lookup searches the block's sources, so in an UPDATE with joins a name can resolve to a
    // joined table; only the first table may be assigned to.
    if (table != first) {
      verifier.RaiseError(field.ColumnNode->Line, field.ColumnNode->Column,
                          "Only columns from the table being updated can be assigned a value");
    }
    const TFieldDefinition& definition = table->Cursor->GetFieldDesc(number).Definition;
    field.SourceTable = table;
    field.FieldNumber = number;
    field.DataType = definition.DataType();
    field.SubType = definition.SubType();
    field.Size = definition.PhysicalSize();
    field.Scale = definition.PhysicalDecimals();
    TExpToken& node = *field.ColumnNode;
    node.DataType = field.DataType;
    node.SubType = field.SubType;
    node.Scale = static_cast<uint8_t>(field.Scale);
    node.SetValueSize(field.Size);
    node.FieldNumber = number;
    node.SourceTable = table;
    ++i;
  }
  // Compared only after stars are expanded, so a star counts as the table's full number of fields.
  // With 3 columns and 2 values the error points at the third column; with 2 columns and 3 values,
  // at the second.
  if (UpdateFields.size() != UpdateValues.size()) {
    // At the first column without a value, or the last column when there
    // are more values.
    const size_t at = UpdateFields.size() > UpdateValues.size() ? UpdateValues.size() : UpdateFields.size() - 1;
    // With no columns at all `at` has wrapped around, and the empty test keeps it from being used.
    // Columns made from a star are given no node above, hence the null checks and position 0, 0.
    const TExpToken* node = !UpdateFields.empty() ? UpdateFields[std::min(at, UpdateFields.size() - 1)]->ColumnNode
                                                  : nullptr;
    verifier.RaiseError(node != nullptr ? node->Line : 0, node != nullptr ? node->Column : 0,
                        "The number of columns must match match the number of values");
  }
  // Reset first, so that preparing the block again does not keep the flag from an earlier run.
  BlobTarget = 0;
  for (const auto& field : UpdateFields) {
    if (field->DataType == kTypeBlob) BlobTarget = 1;
  }
}

// Checks each value against the column at the same position, so BindTargetColumns must have filled
// in the column types first. The verifier belongs to the owner and is shared, so its previous
// resolver is put back on both the normal and the failing path.
void TDataQuery::VerifyValues(bool with_sources) {
  TExpressionVerifier& verifier = Owner->Verifier();
  TQueryBlock* saved_data = verifier.ResolverData;
  TFieldResolver saved_resolver = verifier.Resolver;
  // Without sources the block still takes the tables of LASTAUTOINC and
  // IDENT_CURRENT; it resolves no column.
  verifier.SetFieldResolver(this, with_sources ? ResolveQueryColumn : ResolveNoColumn);
  try {
    for (size_t i = 0; i < UpdateValues.size() && i < UpdateFields.size(); ++i) {
      TExpToken* value = UpdateValues[i]->Value;
      if (value == nullptr) continue;
      TUpdateField& field = *UpdateFields[i];
      // Catches a value that is just a column name, to report that a constant was expected. Only
      // the top node is tested; a name deeper in an expression is left to ResolveNoColumn.
      if (!with_sources && value->Kind == kKindReference && !value->ColumnName.empty() && value->SourceTable == nullptr) {
        verifier.RaiseExpectedKind(*value, kKindMaskConstant);
      }
      verifier.Verify(value, true, false);
      // A target column's node as the type the value must fit.
      TExpToken target;
      target.DataType = field.DataType;
      target.SubType = field.SubType;
      target.Scale = static_cast<uint8_t>(field.Scale);
      target.SetValueSize(field.Size);
      // Coerced before the compatibility check, which then sees the constant as the coercion left
      // it. Only constants are handled here; other string expressions go straight to the check.
      if (value->Kind == kKindConstant && value->DataType == kTypeString &&
          (field.DataType == kTypeDate || field.DataType == kTypeTime || field.DataType == kTypeTimestamp)) {
        verifier.CoerceStringConstant(target, *value);
      }
      verifier.CheckCompatible(target, *value, true);
    }
  } catch (...) {
    verifier.SetFieldResolver(saved_data, saved_resolver);
    throw;
  }
  verifier.SetFieldResolver(saved_data, saved_resolver);
}

// Replaces the values with one per visible column of the first subquery, in select order, so that
// they pair with the target columns by position.
void TDataQuery::ValuesFromSelect() {
  if (SubQueries.empty()) return;
  const TDataQuery& select = *SubQueries.front();
  UpdateValues.clear();
  for (const auto& column : select.ResultFields) {
    if (column->Hidden != 0) continue;
    auto value = std::make_unique<TUpdateValue>(this);
    value->ItemText = column->DisplayName;
    // A result that is not live, or a column without an expression, is read by its number in the
    // select's result. Otherwise the value gets its own copy of the expression, leaving the
    // select's tree untouched.
    if (select.ResultIsLive == 0 || column->Expression == nullptr) {
      auto* reference = new TExpToken();
      reference->Kind = kKindReference;
      reference->Text = column->DisplayName;
      reference->ColumnName = column->DisplayName;
      reference->FieldNumber = column->ResultColumnNumber;
      reference->DataType = column->ResultDataType;
      reference->SubType = column->ResultSubType;
      reference->Scale = static_cast<uint8_t>(column->ResultScale);
      reference->SetValueSize(column->ResultSize);
      value->Value = reference;
    } else {
      value->Value = CopyExpression(column->Expression);
    }
    UpdateValues.push_back(std::move(value));
  }
}

void TDataQuery::PrepareUpdate() {
  PrepareChangeSources();
  // Columns are bound before the values are verified, because VerifyValues reads the types stored
  // here.
  BindTargetColumns(false);
  VerifyValues(true);
  PrepareWhereAndJoins();
  OpenAutoIncSources();
}

void TDataQuery::PrepareInsert() {
  OpenSources();
  for (const auto& table : SourceTables) table->AllocateRecordBuffer();
  CheckChangeRights();
  const bool from_select = !SubQueries.empty() && SubQueries.front()->BlockRole == kBlockRoleInsertSelect;
  // Must come before BindTargetColumns, which compares the number of columns with the number of
  // values. These values are not passed to VerifyValues below.
  if (from_select) ValuesFromSelect();
  BindTargetColumns(true);
  if (!from_select) VerifyValues(false);
  OpenAutoIncSources();
}

}  // namespace engine
