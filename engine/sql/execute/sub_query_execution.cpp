// IN / NOT IN sub-queries as their outer block tests them (layout and
// rules in sub_query_values.h).
//
// The first test of an execution decides the form. A live result whose
// WHERE reads only its own table, and a canned result that read no outer
// column while it was filled, are run once and their values read from the
// result; the plan shows the test as a cursor filter on that result.
// Everything else collects its values, again for every outer row when it
// read an outer column.
#include <algorithm>
#include <cstring>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/data_cursor.h"
#include "engine/expressions/constant_folding.h"
#include "engine/expressions/expression_codes.h"
#include "engine/expressions/expression_evaluator.h"
#include "engine/expressions/expression_limits.h"
#include "engine/expressions/expression_text.h"
#include "engine/expressions/value_fingerprint.h"
#include "engine/expressions/value_operators.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan_text.h"
#include "engine/sql/execute/select_loop.h"
#include "engine/sql/execute/sub_query_values.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

bool IsIntegerType(TFieldDataType type) {
  return type == kTypeSmallInt || type == kTypeInteger || type == kTypeWord || type == kTypeLargeInt;
}

int64_t IntegerValue(const TExpToken& node) {
  switch (node.DataType) {
    case kTypeSmallInt: return static_cast<int16_t>(platform::LoadLE16(node.Value()));
    case kTypeWord: return platform::LoadLE16(node.Value());
    case kTypeInteger: return static_cast<int32_t>(platform::LoadLE32(node.Value()));
    default: return static_cast<int64_t>(platform::LoadLE64(node.Value()));
  }
}

// Whether every column `tree` reads belongs to `table`.
bool ReadsOnly(const TExpToken* tree, const TSourceTable* table, uint32_t depth) {
  if (tree == nullptr) return true;
  if (depth > kMaxExpressionDepth) return false;
  if (tree->Kind == kKindReference && (!tree->ColumnName.empty() || tree->Query != nullptr) &&
      tree->SourceTable != table) {
    return false;
  }
  if (!ReadsOnly(tree->Left, table, depth + 1) || !ReadsOnly(tree->Right, table, depth + 1)) return false;
  for (const TExpToken* argument : tree->Arguments) {
    if (!ReadsOnly(argument, table, depth + 1)) return false;
  }
  return true;
}

// Moves the integers kept in the set alone into Values (see IntegersInSet).
void MoveIntegersToValues(TDataQuery::TSubQueryValues& values) {
  if (!values.IntegersInSet) return;
  values.IntegersInSet = false;
  if (!values.IntegerFormSet) return;
  values.Integers.AnyOf([&](int64_t integer) {
    values.Values.AddInteger(integer, values.IntegerForm);
    return false;
  });
}

void KeepValue(TDataQuery::TSubQueryValues& values, const TExpToken& value, uint32_t locale) {
  if (value.IsNull == 0) {
    const TEqualityClass kind = EqualityClassOf(value.DataType, locale);
    if (!values.ClassSet) {
      values.ClassSet = true;
      values.Class = kind;
    } else if (values.Class != kind) {
      values.Class = TEqualityClass::kNone;
    }
    if (IsIntegerType(value.DataType) && values.AllIntegers) {
      const TValueForm form = TValueForm::Of(value);
      if (values.IntegersInSet && !values.IntegerFormSet && form.Size <= 8) {
        values.IntegerFormSet = true;
        values.IntegerForm = form;
      }
      if (values.IntegersInSet && values.IntegerFormSet && form == values.IntegerForm) {
        values.Integers.Insert(IntegerValue(value));
        return;
      }
      // Another form: the set's integers go to Values before this one
      // joins the set, or it would be given back in their form.
      MoveIntegersToValues(values);
      values.Integers.Insert(IntegerValue(value));
    } else if (!IsIntegerType(value.DataType)) {
      values.AllIntegers = false;
      MoveIntegersToValues(values);
    }
  }
  values.Values.Add(value);
}

void ClearValues(TDataQuery::TSubQueryValues& values) {
  values.Values.Clear();
  values.Integers.Clear();
  values.AllIntegers = true;
  values.IntegersInSet = true;
  values.IntegerFormSet = false;
  values.ClassSet = false;
  values.Class = TEqualityClass::kNone;
  values.FingerprintsBuilt = false;
  values.Fingerprints.clear();
}

uint64_t FingerprintOf(const TExpToken& value) {
  return EqualityFingerprint(value.DataType, value.Value(), std::min(value.ValueSize(), value.ValueCapacity()));
}

// Whether a test of `tested` goes through the semi-join set: values of one
// class that are not all integers (those have their own set), read once
// per execution, and a tested value of their class.
bool UsesSemiJoinSet(const TDataQuery::TSubQueryValues& values, const TExpToken& tested, uint32_t locale) {
  return !values.AllIntegers && !values.Correlated && values.Class != TEqualityClass::kNone &&
         EqualityClassOf(tested.DataType, locale) == values.Class;
}

// Values not all integers: every value is in Values (IntegersInSet false).
void BuildSemiJoinSet(TDataQuery::TSubQueryValues& values) {
  values.Fingerprints.clear();
  values.Fingerprints.reserve(values.Values.Size());
  for (size_t i = 0; i < values.Values.Size(); ++i) {
    if (values.Values.IsNull(i)) continue;
    values.Values.Load(i, values.Loaded);
    values.Fingerprints.emplace_back(FingerprintOf(values.Loaded), static_cast<uint32_t>(i));
  }
  std::sort(values.Fingerprints.begin(), values.Fingerprints.end());
  values.FingerprintsBuilt = true;
}

// Whether `block` or a block nested in it (sub-queries, set members)
// reads `table`. Past the nesting limit the answer is yes: a wrong yes
// costs a second pass, a wrong no the statement's correctness.
bool ReadsTable(const TDataQuery& block, const TDataTable* table, uint32_t depth) {
  if (depth > kMaxExpressionDepth) return true;
  for (const auto& source : block.SourceTables) {
    if (source->IsOpen() && source->Cursor->Table() == table) return true;
  }
  for (const auto& sub : block.SubQueries) {
    if (ReadsTable(*sub, table, depth + 1)) return true;
  }
  for (const auto& member : block.SetMembers) {
    if (ReadsTable(*member, table, depth + 1)) return true;
  }
  return false;
}

// The engine's equality of `tested` and the value in values.Loaded.
bool Equal(TDataQuery::TSubQueryValues& values, const TExpToken& tested, uint32_t locale) {
  values.Compare.IsNull = 0;
  ApplyBinaryOperator(kOpEqual, tested, values.Loaded, locale, values.Compare);
  return values.Compare.IsTrue();
}

struct TCollecting {
  explicit TCollecting(TDataQuery::TSubQueryValues& v) : values(v) {
    values.Collecting = true;
    values.Correlated = false;
  }
  ~TCollecting() { values.Collecting = false; }
  TDataQuery::TSubQueryValues& values;
};

}  // namespace

void TDataQuery::ExecuteSubQuery() {
  if (SubQueryValues == nullptr) SubQueryValues = std::make_unique<TSubQueryValues>();
  DropSubQueryFilter();
  SubQueryValues->Valid = false;
  SubQueryValues->Correlated = false;
}

void TDataQuery::StartSubQueriesBeforeChanges() {
  for (const auto& sub : SubQueries) {
    if (sub->StatementKind != kStatementSelect || sub->BlockRole != kBlockRoleSubQuery) continue;
    if (sub->SubQueryValues == nullptr) sub->ExecuteSubQuery();
    TSubQueryValues& values = *sub->SubQueryValues;
    if (values.Valid) continue;
    // Its own sub-queries are started as it reads its rows. One that reads
    // the changed row is read again for every row, as it is anyway.
    const TResultField* column = sub->FirstVisibleColumn();
    if (column != nullptr) sub->StartSubQuery(values, *column);
  }
}

bool TDataQuery::SubQueriesReadTargetPerRow() const {
  const TSourceTable* target = FirstSourceTable();
  if (target == nullptr || !target->IsOpen()) return false;
  for (const auto& sub : SubQueries) {
    if (sub->BlockRole != kBlockRoleSubQuery || sub->ReadsOuterColumns == 0) continue;
    if (ReadsTable(*sub, target->Cursor->Table(), 0)) return true;
  }
  return false;
}

void TDataQuery::DropSubQueryFilter() noexcept {
  if (SubQueryValues == nullptr) return;
  TSubQueryValues& values = *SubQueryValues;
  values.Cursor = nullptr;
  values.PlanPending = false;
  values.FilterValue = nullptr;
  values.FilterTemplate.reset();
}

const TResultField* TDataQuery::FirstVisibleColumn() const {
  for (const auto& field : ResultFields) {
    if (field->Hidden == 0) return field.get();
  }
  return nullptr;
}

int64_t TDataQuery::EvaluateSubQuery(TExpToken& node) {
  if (SubQueryValues == nullptr) ExecuteSubQuery();
  TSubQueryValues& values = *SubQueryValues;
  TExpToken* tested = node.GetArgument(0);
  if (tested == nullptr) return 0;
  TDataQuery* outer = ParentBlock != nullptr ? ParentBlock : this;
  EvaluateExpression(tested, 0, outer, outer->LocaleID, &TDataQuery::ReadSourceField);
  const TResultField* column = FirstVisibleColumn();
  if (column == nullptr) return 0;

  if (!values.Valid) {
    StartSubQuery(values, *column);
  } else if (values.Correlated) {
    CollectValues(values, *column);
  }
  if (values.PlanPending) WriteSubQueryPlan(values, *tested);

  if (tested->IsNull == 0 && values.AllIntegers && IsIntegerType(tested->DataType)) {
    return values.Integers.Contains(IntegerValue(*tested)) ? 1 : 0;
  }
  if (tested->IsNull == 0 && UsesSemiJoinSet(values, *tested, LocaleID)) {
    if (!values.FingerprintsBuilt) BuildSemiJoinSet(values);
    const std::pair<uint64_t, uint32_t> low{FingerprintOf(*tested), 0};
    for (auto at = std::lower_bound(values.Fingerprints.begin(), values.Fingerprints.end(), low);
         at != values.Fingerprints.end() && at->first == low.first; ++at) {
      values.Values.Load(at->second, values.Loaded);
      if (Equal(values, *tested, LocaleID)) return 1;
    }
    return 0;
  }
  for (size_t i = 0; i < values.Values.Size(); ++i) {
    values.Values.Load(i, values.Loaded);
    if (Equal(values, *tested, LocaleID)) return 1;
  }
  if (values.IntegersInSet && values.IntegerFormSet) {
    return values.Integers.AnyOf([&](int64_t integer) {
             TSubQueryValueList::LoadInteger(integer, values.IntegerForm, values.Loaded);
             return Equal(values, *tested, LocaleID);
           })
               ? 1
               : 0;
  }
  return 0;
}

void TDataQuery::StartSubQuery(TSubQueryValues& values, const TResultField& column) {
  DropSubQueryFilter();
  ClearValues(values);
  values.Valid = true;
  if (ResultIsLive != 0) {
    // A live result is its source's cursor with WHERE as a filter, which
    // can only read that source: a WHERE reading an outer row is tested
    // row by row instead.
    TSourceTable* source = FirstSourceTable();
    if (source != nullptr && source->IsOpen() && column.Computed == 0 && column.SourceTable == source &&
        column.FieldNumber != 0 && ReadsOnly(Where, source, 0)) {
      TDataCursor* result = nullptr;
      ExecuteSelect(result);
      if (result != nullptr) {
        ReadCursorValues(values, *result, column.FieldNumber, column.SourceDataType, column.SourceSubType,
                         static_cast<uint8_t>(column.SourceScale));
        UseSubQueryFilter(values, *result, column.ColumnName, column.FieldNumber, column.SourceDataType,
                          column.SourceSubType, static_cast<uint8_t>(column.SourceScale));
        return;
      }
    }
    CollectValues(values, column);
    return;
  }
  TDataCursor* result = nullptr;
  {
    TCollecting collecting(values);
    for (const auto& member : SetMembers) {
      TDataCursor* ignored = nullptr;
      member->ExecuteSelect(ignored);
    }
    ExecuteSelect(result);
  }
  if (result == nullptr) return;
  ReadResultValues(values, *result, column);
  if (!values.Correlated) {
    UseSubQueryFilter(values, *result, column.DisplayName, column.ResultColumnNumber, column.ResultDataType,
                      column.ResultSubType, static_cast<uint8_t>(column.ResultScale));
    return;
  }
  // Filled for the first outer row; later rows collect again.
  values.Correlated = true;
}

void TDataQuery::UseSubQueryFilter(TSubQueryValues& values, TDataCursor& cursor, std::string_view column_name,
                                   uint16_t field_number, TFieldDataType type, TFieldSubType sub_type,
                                   uint8_t scale) {
  if (!PlanRequested()) return;
  auto comparison = std::make_unique<TExpToken>();
  comparison->Kind = kKindBinaryOperator;
  comparison->Code = kOpEqual;
  comparison->Text = std::string(1, '=');
  comparison->DataType = kTypeBoolean;
  auto reference = std::make_unique<TExpToken>();
  reference->Kind = kKindReference;
  reference->ColumnName = column_name;
  reference->Text = column_name;
  reference->FieldNumber = field_number;
  reference->DataType = type;
  reference->SubType = sub_type;
  reference->Scale = scale;
  reference->Parent = comparison.get();
  auto value = std::make_unique<TExpToken>();
  value->Kind = kKindConstant;
  value->Parent = comparison.get();
  values.FilterValue = value.get();
  comparison->Left = reference.release();
  comparison->Right = value.release();
  values.FilterTemplate.reset(comparison.release());
  values.Cursor = &cursor;
  values.PlanPending = PlanRequested();
}

void TDataQuery::WriteSubQueryPlan(TSubQueryValues& values, const TExpToken& tested) {
  values.PlanPending = false;
  TDataCursor& cursor = *values.Cursor;
  values.FilterValue->CopyValue(tested);
  std::unique_ptr<TExpToken, TExpressionDeleter> expression(
      FoldConstants(values.FilterTemplate.get(), this, &TDataQuery::ReadSourceField, 1, 0, LocaleID));
  if (expression == nullptr) return;
  // The plan shows the filter with the outer value by its text.
  values.FilterValue->Text = ExpressionToSQL(&tested);
  TFilter* filter = cursor.AddFilter(0, {}, true, false, false, false, nullptr, true, expression.get());
  expression.release();
  // Only its optimisation level is wanted: it never stays on the result.
  struct TDrop {
    TDataCursor& cursor;
    TFilter* filter;
    ~TDrop() {
      try {
        cursor.DropFilter(filter);
      } catch (...) {
        // A filter the cursor no longer knows is gone already.
      }
    }
  } drop{cursor, filter};
  AddPlanLine("Sub-Query Execution");
  AddPlanLine(std::string(19, '-'));
  AddPlanLine("");
  AddPlanLine("The expression:");
  AddPlanLine("");
  AddPlanLine(ExpressionToSQL(values.FilterTemplate.get()));
  AddPlanLine("");
  AddPlanLine(std::string(filter->Reordered ? "has been rewritten and is " : "is ") +
              std::string(OptimizationLevelText(filter->OptimizeLevel)) + " and is estimated to cost " +
              std::to_string(filter->Expression->EstimatedCost) + " bytes per candidate row");
  AddPlanLine("");
  if (tested.IsNull == 0 && UsesSemiJoinSet(values, tested, LocaleID)) {
    AddPlanLine("The sub-query's values will be looked up in a temporary hash set built once per execution");
    AddPlanLine("");
  }
}

void TDataQuery::CollectValues(TSubQueryValues& values, const TResultField& column) {
  ClearValues(values);
  TCollecting collecting(values);
  if (HasAggregateColumns != 0 || GroupByPresent != 0 || HavingPresent != 0 || !SetMembers.empty() ||
      Distinct != 0) {
    // Rows that need the SELECT executors: the block (and its members)
    // run into the result table, whose first visible column is read.
    CollectFromResult(values, column);
  } else {
    CollectFromSources(values, column);
  }
}

void TDataQuery::CollectFromResult(TSubQueryValues& values, const TResultField& column) {
  for (const auto& member : SetMembers) {
    TDataCursor* ignored = nullptr;
    member->ExecuteSelect(ignored);
  }
  TDataCursor* result = nullptr;
  ExecuteSelect(result);
  if (result != nullptr) ReadResultValues(values, *result, column);
}

void TDataQuery::ReadResultValues(TSubQueryValues& values, TDataCursor& result, const TResultField& column) {
  ReadCursorValues(values, result, column.ResultColumnNumber, column.ResultDataType, column.ResultSubType,
                   static_cast<uint8_t>(column.ResultScale));
}

void TDataQuery::ReadCursorValues(TSubQueryValues& values, TDataCursor& result, uint16_t field_number,
                                  TFieldDataType type, TFieldSubType sub_type, uint8_t scale) {
  values.Column.SourceTable = nullptr;
  values.Column.FieldNumber = field_number;
  values.Column.DataType = type;
  values.Column.SubType = sub_type;
  values.Column.Scale = scale;
  std::vector<uint8_t> record(result.RecordSize());
  result.SetToBegin();
  while (result.GetNextRecord(record.data()) == 0) {
    values.Column.IsNull = 0;
    TDataCursor::ResolveFilterColumn(&result, reinterpret_cast<uintptr_t>(record.data()), values.Column);
    KeepValue(values, values.Column, LocaleID);
  }
}

void TDataQuery::CollectFromSources(TSubQueryValues& values, const TResultField& column) {
  TExpToken* expression = column.Expression;
  const bool plain = column.Computed == 0 && column.SourceTable != nullptr && column.FieldNumber != 0;
  if (plain) {
    values.Column.SourceTable = column.SourceTable;
    values.Column.FieldNumber = column.FieldNumber;
    values.Column.DataType = column.SourceDataType;
    values.Column.SubType = column.SourceSubType;
    values.Column.Scale = column.SourceScale;
    expression = &values.Column;
  }
  if (expression == nullptr) return;
  TReadLockWindow window;
  OpenSourceWindows(*this, window);
  for (bool row = FirstRow(); row; row = NextRow()) {
    if (!EvaluateScanExpression() || !EvaluateRowCondition()) continue;
    if (plain) {
      values.Column.IsNull = 0;
      ReadSourceField(this, 0, values.Column);
    } else {
      EvaluateOnSources(expression);
    }
    KeepValue(values, *expression, LocaleID);
  }
}

}  // namespace engine
