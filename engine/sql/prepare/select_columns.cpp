// The result columns of a SELECT block: stars expanded, each column
// verified and typed, bound to its source and named, and the ORDER BY,
// GROUP BY and DISTINCT items bound to result columns.
//
// Sizes: a string column's result size counts its terminating zero and is
// at most 513 (512 characters); bytes columns hold at most 512 bytes.
#include <algorithm>
#include <string>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/expressions/tree_walkers.h"
#include "engine/foundation/text/collation.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/prepare/statement_preparation.h"
#include "engine/storage/index_definition.h"
#include "engine/storage/table_file_support.h"

namespace engine {

namespace {

// The error texts below spell out 1024 as their own literals, and CheckItems and CheckDistinct
// test the bare number, so a change here has to be made there too.
constexpr size_t kMaxResultColumns = 1024;
constexpr uint16_t kMaxResultStringSize = 513;
constexpr uint16_t kMaxResultBytes = 512;

// The node a column's source type is read from: the argument of an
// aggregate, else the column's expression.
TExpToken* SourceNode(TResultField& field) {
  // For MAX(Price) this gives the Price node, so the column can be traced to a stored field. An
  // aggregate without an argument falls back to the whole expression, and a null expression comes
  // back as null.
  TExpToken* expression = field.Expression;
  if (expression != nullptr && field.AggregateKind != kAggregateNone && expression->Kind == kKindFunction) {
    TExpToken* argument = expression->GetArgument(0);
    if (argument != nullptr) return argument;
  }
  return expression;
}

bool IsCountStar(const TResultField& field) {
  return field.AggregateKind == kAggregateCount && field.ColumnName == "*";
}

// The text of an expression column names it only when the name the result
// table gets (its last 60 characters, trimmed) can name a field: it starts
// like an identifier. Otherwise ("2 * x", "(x + 1) * 2") the column takes
// its default name, as an expression without column references does,
// rather than the result table refusing the name (10038).
std::string ExpressionTextName(const std::string& text) {
  constexpr size_t kMaxResultName = 60;
  std::string_view kept = text;
  // With a text of 70 characters the first 10 are dropped, so the test looks at what starts at the
  // 11th. Only the view shrinks: the full text is returned when the test passes, and an empty
  // string sends ResultName to the default name.
  if (kept.size() > kMaxResultName) kept.remove_prefix(kept.size() - kMaxResultName);
  while (!kept.empty() && (kept.front() == ' ' || kept.front() == '\t')) kept.remove_prefix(1);
  return HasValidNameStart(kept) ? text : std::string();
}

size_t VisibleColumnCount(const TDataQuery& block) {
  return static_cast<size_t>(std::count_if(block.ResultFields.begin(), block.ResultFields.end(),
                                           [](const auto& field) { return field->Hidden == 0; }));
}

}  // namespace

// Inserts one field for each column of the table at position and moves position past them, so the
// caller can go on from there. With position 1 and three columns, the fields land at 1, 2 and 3
// and position ends as 4. A table without a cursor adds nothing and leaves position alone.
void TDataQuery::ExpandStarColumns(TSourceTable& table, size_t& position, uint32_t line, uint32_t column) {
  if (table.Cursor == nullptr) return;
  for (uint16_t number = 1; number <= table.Cursor->FieldCount(); ++number) {
    const TFieldDefinition& definition = table.Cursor->GetFieldDesc(number).Definition;
    auto field = std::make_unique<TResultField>(this);
    field->SourceTable = &table;
    field->TableName = table.CorrelationName();
    field->ColumnName = definition.Name();
    field->FieldNumber = number;
    field->ItemText = field->ColumnName;
    // The column gets a reference node with table and column name, so that Verify resolves and
    // types it through ResolveQueryColumn like a column the statement names itself.
    auto* reference = new TExpToken();
    field->Expression = reference;
    reference->Kind = kKindReference;
    reference->Text = field->ColumnName;
    reference->ColumnName = field->ColumnName;
    reference->TableName = table.CorrelationName();
    // Each generated node carries the place of the star, so a later error about one of these
    // columns points at the star in the statement.
    reference->Line = line;
    reference->Column = column;
    ResultFields.insert(ResultFields.begin() + static_cast<std::ptrdiff_t>(position), std::move(field));
    ++position;
  }
}

// The order of the steps matters. Stars have to be gone before anything is verified or counted,
// and types, sources and field numbers have to be set before the set-operation checks,
// QualifiesForSingleRow, CheckOrderBy and FindOrderIndex read them.
void TDataQuery::PrepareSelectColumns() {
  TExpressionVerifier& verifier = Owner->Verifier();
  // 1. The hidden columns of expressions over aggregates go last.
  for (auto& hidden : HiddenAggregates) ResultFields.push_back(std::move(hidden));
  HiddenAggregates.clear();

  // 2. Stars.
  for (size_t i = 0; i < ResultFields.size();) {
    TResultField& field = *ResultFields[i];
    // COUNT(*) also has "*" as its column name; the aggregate test keeps it from being expanded.
    if (field.Computed != 0 || field.AggregateKind != kAggregateNone || field.ColumnName != "*") {
      ++i;
      continue;
    }
    if (field.Alias != nullptr) {
      verifier.RaiseError(field.Alias->Line, field.Alias->Column,
                          "Invalid use of column correlation name " + field.Alias->ColumnName);
    }
    // Line and column are copied here because the erase below destroys the field that this
    // reference names, before ExpandStarColumns needs them.
    const uint32_t line = field.Expression != nullptr ? field.Expression->Line : 0;
    const uint32_t column = field.Expression != nullptr ? field.Expression->Column : 0;
    std::vector<TSourceTable*> tables;
    if (field.TableName.empty()) {
      // Pointers are sorted instead of SourceTables itself, so a bare star lists the columns by
      // table position while the block's own list keeps its order.
      for (const auto& table : SourceTables) tables.push_back(table.get());
      std::stable_sort(tables.begin(), tables.end(),
                       [](const TSourceTable* a, const TSourceTable* b) { return a->Position < b->Position; });
    } else {
      TSourceTable* table = FindCorrelation(field.TableName);
      // This call must not return: a null table would be dereferenced in the expansion below.
      if (table == nullptr) verifier.RaiseExpected(*field.Expression, "table correlation name");
      tables.push_back(table);
    }
    // No step of i is needed after this. For the fields A, *, B with i at 1 and a table of three
    // columns, the erase leaves A, B, the new fields take 1 to 3, and i ends at 4, on B. If no
    // column is added, i already stands on B.
    ResultFields.erase(ResultFields.begin() + static_cast<std::ptrdiff_t>(i));
    for (TSourceTable* table : tables) ExpandStarColumns(*table, i, line, column);
  }

  // 3. The column limit.
  if (ResultFields.size() > kMaxResultColumns) {
    // Index 1024 is the 1025th column, the first one over the limit. Hidden columns count as well.
    const TExpToken* at = ResultFields[kMaxResultColumns]->Expression;
    verifier.RaiseError(at != nullptr ? at->Line : 0, at != nullptr ? at->Column : 0,
                        "Maximum number of columns (" + std::string("1024") + ") exceeded");
  }

  // 4 and 5. Types, sources and names.
  const TExpToken* first_plain = nullptr;
  {
    TExpressionVerifier& v = verifier;
    // The verifier belongs to the owner and outlives this call, so the resolver found here is put
    // back on both ways out, the exception included. Otherwise later names would be looked up in
    // this block.
    TQueryBlock* saved_data = v.ResolverData;
    TFieldResolver saved_resolver = v.Resolver;
    v.SetFieldResolver(this, ResolveQueryColumn);
    try {
      for (size_t i = 0; i < ResultFields.size(); ++i) {
        TResultField& field = *ResultFields[i];
        TExpToken* expression = field.Expression;
        // Numbers start at 1 and count hidden columns too, which matches the numbers BindItem
        // returns.
        field.ResultColumnNumber = static_cast<uint16_t>(i + 1);
        // COUNT(*) has no argument to read a type from, so its type is fixed as a 4-byte integer.
        // Its expression may be null; in the other branch the expression must exist.
        if (IsCountStar(field)) {
          field.SourceTable = FirstSourceTable();
          field.ResultDataType = kTypeInteger;
          field.ResultSize = 4;
          field.SourceDataType = kTypeInteger;
          field.SourceSize = 4;
          if (expression != nullptr) v.Verify(expression, false, false);
        } else {
          // Verify comes first because it fills in the data type, size, source table and field
          // number that the lines below copy from the nodes.
          v.Verify(expression, false, false);
          const TExpToken* source = SourceNode(field);
          field.SourceDataType = source->DataType;
          field.SourceSubType = source->SubType;
          field.SourceSize = static_cast<uint16_t>(std::min<uint32_t>(source->ValueSize(), 0xFFFF));
          field.SourceScale = source->Scale;
          field.ResultDataType = expression->DataType;
          field.ResultSubType = expression->SubType;
          // The cap matters for the limit check below. A string size of 65537 would wrap to 1 in
          // 16 bits, pass the check and be widened to 513; capped at 65535 it raises the size
          // error when the column is computed.
          field.ResultSize = static_cast<uint16_t>(std::min<uint32_t>(expression->ValueSize(), 0xFFFF));
          field.ResultScale = expression->Scale;
          // Only a direct reference gives the column a source here: Price, or MAX(Price) through
          // its argument, but not Price * 2. FindOrderIndex and QualifiesForSingleRow rely on this
          // field number to match an index. The table may belong to an enclosing block when the
          // reference is correlated.
          if (source->Kind == kKindReference && source->SourceTable != nullptr) {
            field.SourceTable = static_cast<TSourceTable*>(source->SourceTable);
            field.FieldNumber = source->FieldNumber;
          }
        }
        if (field.ResultDataType == kTypeBlob || field.SourceDataType == kTypeBlob) ReadsBlobs = 1;
        // The limits apply to computed and aggregate columns only; a plain column keeps the size
        // of its table field.
        if (field.Computed != 0 || field.AggregateKind != kAggregateNone) {
          const std::string noun = "Maximum field size (" + std::string("512") + ") exceeded for " +
                                   "column expression " + field.ItemText;
          if (field.ResultDataType == kTypeNone) {
            v.RaiseError(expression->Line, expression->Column, "Invalid column expression");
          }
          if (field.ResultDataType == kTypeString) {
            // A size of 513 passes and 514 raises. A size of 0 or 1 has no room for a character
            // beside the terminating zero, so the next line gives such a column the full 513.
            if (field.ResultSize >= kMaxResultStringSize + 1) v.RaiseError(expression->Line, expression->Column, noun);
            if (field.ResultSize <= 1) field.ResultSize = kMaxResultStringSize;
          } else if (field.ResultDataType == kTypeBytes || field.ResultDataType == kTypeVarBytes) {
            if (field.ResultSize > kMaxResultBytes) v.RaiseError(expression->Line, expression->Column, noun);
            if (field.ResultSize == 0) field.ResultSize = kMaxResultBytes;
          }
        }
        // Names and the kinds of columns the block has.
        std::string given = field.Alias != nullptr ? field.DisplayName : std::string();
        std::string column_name;
        if (field.AggregateKind != kAggregateNone) {
          HasAggregateColumns = 1;
          if (field.Computed == 0) {
            column_name = field.ColumnName;
          } else if (given.empty() && ContainsReference(expression)) {
            given = ExpressionTextName(field.ItemText);
          }
        } else if (field.Computed == 0) {
          HasPlainColumns = 1;
          if (first_plain == nullptr) first_plain = expression;
          column_name = field.ColumnName;
        } else {
          if (field.ExpressionOverAggregates != 0) {
            // A computed column without any reference, such as a constant, counts as plain. So
            // COUNT(*) beside a computed 5 sets both flags and, without a GROUP BY, raises the
            // error of step 6 at the constant.
            HasAggregateColumns = 1;
          } else if (ContainsNonAggregateReference(expression) || !ContainsReference(expression)) {
            HasPlainColumns = 1;
            if (first_plain == nullptr) first_plain = expression;
          }
          if (given.empty() && ContainsReference(expression)) given = ExpressionTextName(field.ItemText);
        }
        // A hidden column that already has a display name keeps it; a visible one gets its name
        // from ResultName in every case.
        if (field.Hidden == 0 || field.DisplayName.empty()) {
          field.DisplayName = ResultName(column_name, given, i, field.AggregateKind);
        }
      }
    } catch (...) {
      v.SetFieldResolver(saved_data, saved_resolver);
      throw;
    }
    v.SetFieldResolver(saved_data, saved_resolver);
  }

  // 6. Aggregates beside plain columns need a GROUP BY.
  if (HasAggregateColumns != 0 && HasPlainColumns != 0 && GroupByPresent == 0 && first_plain != nullptr) {
    verifier.RaiseError(first_plain->Line, first_plain->Column,
                        "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
  }
  // 7. An IN sub-query gives one column.
  if (BlockRole == kBlockRoleSubQuery && VisibleColumnCount(*this) > 1) {
    // Step 1 put the hidden aggregates at the end, so with two visible columns index 1 is the
    // first one too many.
    const TExpToken* at = ResultFields[1]->Expression;
    verifier.RaiseError(at->Line, at->Column, "The number of columns in an IN sub-query cannot be more than 1");
  }
  // 8. Set-operation members line up with this block.
  const size_t visible = VisibleColumnCount(*this);
  // PrepareStatement prepares the members before this block, so their stars are expanded and their
  // columns typed by now.
  for (const auto& member : SetMembers) {
    const TExpToken* at = member->ResultFields.empty() ? nullptr : member->ResultFields.front()->Expression;
    const uint32_t line = at != nullptr ? at->Line : 0;
    const uint32_t column = at != nullptr ? at->Column : 0;
    if (VisibleColumnCount(*member) != visible) {
      verifier.RaiseError(line, column,
                          "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT "
                          "operation must match");
    }
    const bool without_all = member->SetOperation == kSetUnion || member->SetOperation == kSetIntersect ||
                             member->SetOperation == kSetExcept;
    if (ReadsBlobs != 0 && without_all) {
      verifier.RaiseError(line, column,
                          "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause on "
                          "queries containing BLOB columns");
    }
    // Pairs the visible columns in order and skips hidden ones on either side. With A, hidden H, B
    // here and X, Y in the member, A is checked against X and B against Y. The bounds are tested
    // again after the skipping, since hidden columns may end either list.
    for (size_t i = 0, j = 0; i < ResultFields.size() && j < member->ResultFields.size(); ++i, ++j) {
      while (i < ResultFields.size() && ResultFields[i]->Hidden != 0) ++i;
      while (j < member->ResultFields.size() && member->ResultFields[j]->Hidden != 0) ++j;
      if (i >= ResultFields.size() || j >= member->ResultFields.size()) break;
      if (ResultFields[i]->Expression != nullptr && member->ResultFields[j]->Expression != nullptr) {
        verifier.CheckCompatible(*ResultFields[i]->Expression, *member->ResultFields[j]->Expression, true);
      }
    }
  }
  SingleRowShortcut = QualifiesForSingleRow() ? 1 : 0;
}

namespace {

// Binds an ORDER BY or GROUP BY item to a result column: by number, or by
// name (qualified: table and column; bare: column or result name).
template <typename Item>
uint16_t BindItem(const TDataQuery& block, Item& item, std::string_view noun) {
  // Returns a column number starting at 1. Both failure paths end in a raise that does not return,
  // so there is no value for "not found".
  TExpressionVerifier& verifier = block.Owner->Verifier();
  const size_t count = block.ResultFields.size();
  if (item.Position != 0) {
    if (item.Position > count) {
      if (item.Expression != nullptr) verifier.RaiseExpected(*item.Expression, "column number");
      verifier.RaiseError(0, 0, "Expected column number");
    }
    return item.Position;
  }
  // The first match wins, and a result name ranks no lower than a column name: for "Price AS Name,
  // Name" the bare item Name binds to column 1.
  for (size_t i = 0; i < count; ++i) {
    const TResultField& field = *block.ResultFields[i];
    if (!item.TableName.empty()) {
      if (CompareShortText(item.TableName, field.TableName) == 0 &&
          CompareShortText(item.ColumnName, field.ColumnName) == 0) {
        return static_cast<uint16_t>(i + 1);
      }
    } else if (CompareShortText(item.ColumnName, field.ColumnName) == 0 ||
               CompareShortText(item.ColumnName, field.DisplayName) == 0) {
      return static_cast<uint16_t>(i + 1);
    }
  }
  if (item.Expression != nullptr) verifier.RaiseExpected(*item.Expression, "column name");
  verifier.RaiseError(0, 0, std::string("Expected column name for ") + std::string(noun));
}

template <typename Item>
void CheckItems(TDataQuery& block, std::vector<std::unique_ptr<Item>>& items, const char* limit_noun,
                const char* blob_number, const char* blob_name) {
  TExpressionVerifier& verifier = block.Owner->Verifier();
  // Callers pass the start of the message with its open parenthesis, which is completed here. The
  // item at index 1024 is the first over the limit.
  if (items.size() > 1024) {
    const TExpToken* at = items[1024]->Expression;
    verifier.RaiseError(at != nullptr ? at->Line : 0, at != nullptr ? at->Column : 0,
                        std::string(limit_noun) + "1024" + ") exceeded");
  }
  for (auto& item : items) {
    // ResultColumn is stored here for CheckOrderBy and FindOrderIndex, which use it as an index
    // after subtracting 1. The BLOB test needs the column's type, so PrepareSelectColumns has to
    // run before.
    item->ResultColumn = BindItem(block, *item, limit_noun);
    const TResultField& field = *block.ResultFields[item->ResultColumn - 1];
    if (field.ResultDataType == kTypeBlob) {
      const TExpToken* at = item->Expression;
      verifier.RaiseError(at != nullptr ? at->Line : 0, at != nullptr ? at->Column : 0,
                          item->Position != 0 ? blob_number : blob_name);
    }
  }
}

}  // namespace

void TDataQuery::CheckOrderBy() {
  CheckItems(*this, OrderByFields, "Maximum number of ORDER BY columns (", "Invalid ORDER BY BLOB column number",
             "Invalid ORDER BY BLOB column name");
  // FindOrderIndex and CanBeLive read this flag, so it has to be set before them: an order over a
  // computed or aggregate column rules out both an index and a live result.
  OrderByExpression = 0;
  for (const auto& item : OrderByFields) {
    const TResultField& field = *ResultFields[item->ResultColumn - 1];
    if (field.Computed != 0 || field.AggregateKind != kAggregateNone) OrderByExpression = 1;
  }
}

void TDataQuery::CheckGroupBy() {
  CheckItems(*this, GroupByFields, "Maximum number of GROUP BY columns (", "Invalid GROUP BY BLOB column number",
             "Invalid GROUP BY BLOB column name");
}

void TDataQuery::CheckDistinct() {
  // PrepareSelect clears Distinct when a GROUP BY is present, so these checks are skipped for
  // grouped blocks.
  if (Distinct == 0) return;
  TExpressionVerifier& verifier = Owner->Verifier();
  if (ResultFields.size() > 1024) {
    const TExpToken* at = ResultFields[1024]->Expression;
    verifier.RaiseError(at->Line, at->Column, "Maximum number of DISTINCT columns (" + std::string("1024") +
                                                  ") exceeded");
  }
  for (const auto& field : ResultFields) {
    if (field->Hidden == 0 && field->ResultDataType == kTypeBlob) {
      verifier.RaiseError(field->Expression->Line, field->Expression->Column, "Invalid DISTINCT BLOB column");
    }
  }
}

void TDataQuery::FindOrderIndex() {
  // Both results are cleared first, so each early return below means that no index gives the
  // order.
  OrderByIndexed = 0;
  OrderingIndex = 0;
  if (OrderByFields.empty() || OrderByExpression != 0 || !SetMembers.empty()) return;
  TSourceTable* driver = FirstSourceTable();
  if (driver == nullptr || driver->Cursor == nullptr || OrderByFields.size() > kMaxIndexKeyFields) return;
  // The ORDER BY list is written as an index definition in the same field order and compared with
  // the indexes of the first source table. A column of another table, or one without a field
  // number, ends the search.
  TIndexDefinition probe;
  bool all_descending = true;
  for (size_t i = 0; i < OrderByFields.size(); ++i) {
    const TResultField& field = *ResultFields[OrderByFields[i]->ResultColumn - 1];
    if (field.SourceTable != driver || field.FieldNumber == 0) return;
    probe.SetFieldNumber(i, field.FieldNumber);
    probe.SetFieldDescending(i, OrderByFields[i]->Descending != 0);
    // The flag for the whole key stays true only if every item descends. City DESC, Name marks
    // field 0 as descending and field 1 not, and leaves this false.
    all_descending = all_descending && OrderByFields[i]->Descending != 0;
  }
  probe.SetFieldCount(static_cast<uint8_t>(OrderByFields.size()));
  probe.SetDescending(all_descending);
  probe.SetCaseInsensitive(CaseInsensitiveOrder != 0);
  const uint8_t last = std::min<uint8_t>(driver->Cursor->GetIndexCount(), kMaxIndexDefinitions - 2);
  // The upper bound is included: with an index count of 2, numbers 0, 1 and 2 are tried unless the
  // cap is lower. Number 0 may lack a name, while a later slot without one is skipped. The lowest
  // matching number is taken.
  for (uint8_t n = 0; n <= last; ++n) {
    const TIndexDefinition& definition = driver->Cursor->GetIndexDef(n);
    if (definition.FieldCount() == 0 || (n > 0 && definition.Name().empty())) continue;
    if (driver->Cursor->SameIndexFields(probe, definition, true, true)) {
      OrderByIndexed = 1;
      OrderingIndex = n;
      return;
    }
  }
}

bool TDataQuery::QualifiesForSingleRow() const {
  if (!SubQueries.empty() || SourceTables.size() != 1 || ResultFields.size() != 1) return false;
  const TResultField& field = *ResultFields.front();
  if (IsCountStar(field)) return true;
  if (field.AggregateKind != kAggregateMin && field.AggregateKind != kAggregateMax) return false;
  // The field number comes from the aggregate's argument, set in PrepareSelectColumns, so MAX over
  // a calculation fails here.
  if (field.Computed != 0 || field.FieldNumber == 0) return false;
  const TSourceTable* table = SourceTables.front().get();
  if (table->Cursor == nullptr) return false;
  const uint8_t last = std::min<uint8_t>(table->Cursor->GetIndexCount(), kMaxIndexDefinitions - 2);
  for (uint8_t n = 0; n <= last; ++n) {
    const TIndexDefinition& definition = table->Cursor->GetIndexDef(n);
    // The field must lead the key, because only then do the ends of the index hold its smallest
    // and largest values. An index on City, Name serves MAX(City) but not MAX(Name).
    if (definition.FieldCount() > 0 && (n == 0 || !definition.Name().empty()) &&
        definition.FieldNumber(0) == field.FieldNumber) {
      return true;
    }
  }
  return false;
}

}  // namespace engine
