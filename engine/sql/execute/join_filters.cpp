// Join filters and the join condition's own rules.
//
// The filter of a join stands on the joined table J's cursor. It is built
// from the join condition: every part that reads no column of J is
// replaced by a value node, a constant computed from the current rows of
// the tables before J (an UPPER or LOWER of a column keeps its call, so
// the comparison stays case-insensitive); a comparison with J's column on
// the right is turned round so that J's column stands on the left. Each
// time J is positioned the value nodes are computed again and the folded
// expression replaces the filter's, so J's cursor shows exactly the rows
// the condition accepts for the current outer rows, found through J's
// indexes where they serve.
#include <algorithm>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/data_cursor.h"
#include "engine/expressions/constant_folding.h"
#include "engine/expressions/expression_limits.h"
#include "engine/expressions/expression_text.h"
#include "engine/expressions/tree_walkers.h"
#include "engine/foundation/core/field_definition.h"
#include "engine/sql/data_query.h"
#include "engine/sql/join_chain.h"
#include "engine/sql/execute/join_hash.h"
#include "engine/sql/plan_text.h"
#include "engine/sql/query_nodes.h"

namespace engine {

namespace {

bool IsComparisonNode(const TExpToken& node) {
  return (node.Kind == kKindBinaryOperator || node.Kind == kKindCompareOperator) && node.Code >= kOpEqual &&
         node.Code <= kOpLessEqual;
}

bool ReadsTable(const TDataQuery& block, const TExpToken* tree, const TSourceTable* table) {
  const std::vector<TSourceTable*> tables = ReferencedTables(block, tree);
  return std::find(tables.begin(), tables.end(), table) != tables.end();
}

class TTemplateBuilder {
 public:
  TTemplateBuilder(const TDataQuery& block, TJoin& join) : block_(block), join_(join) {}

  void Replace(TExpToken*& slot, uint32_t depth) {
    TExpToken* node = slot;
    if (node == nullptr || depth > kMaxExpressionDepth || !ContainsReference(node)) return;
    // A CASE list is not a value: its entries are replaced one by one below.
    if (!ReadsTable(block_, node, join_.JoinedTable) && !IsCaseList(node)) {
      if (IsUpperLowerOfColumn(node)) return Replace(node->Arguments[0], depth + 1);
      auto value = std::make_unique<TExpToken>();
      value->Kind = kKindConstant;
      value->Text = ExpressionToSQL(node);
      value->DataType = node->DataType;
      value->SubType = node->SubType;
      value->Scale = node->Scale;
      value->Parent = node->Parent;
      value->SourceColumn = node;
      node->Parent = nullptr;
      slot = value.get();
      join_.ValueNodes.push_back({value.release(), std::unique_ptr<TExpToken, TExpressionDeleter>(node)});
      return;
    }
    if (IsComparisonNode(*node) && node->Left != nullptr && node->Right != nullptr &&
        !ReadsTable(block_, node->Left, join_.JoinedTable) && ReadsTable(block_, node->Right, join_.JoinedTable)) {
      TurnComparison(*node);
    }
    Replace(node->Left, depth + 1);
    Replace(node->Right, depth + 1);
    for (TExpToken*& argument : node->Arguments) Replace(argument, depth + 1);
  }

 private:
  const TDataQuery& block_;
  TJoin& join_;
};

// Gives `filter` a hash of the joined table's column when its equality
// is answered by no index (join_hash.h), with its plan line.
void UseJoinHash(TDataQuery& block, TFilter& filter, const TSourceTable& joined, bool plan) {
  TDataCursor& cursor = *joined.Cursor;
  std::unique_ptr<TJoinHash> hash = TJoinHash::ForFilter(cursor, filter);
  if (hash == nullptr) return;
  if (plan) {
    const TFieldDefinition* column = cursor.ColumnDefinition(hash->Field());
    block.AddPlanLine("The join will probe a temporary hash of the " + std::string(joined.TableName()) + " table (" +
                      joined.CorrelationName() + ") on its " + (column != nullptr ? column->Name() : std::string()) +
                      " column, built once per execution");
    block.AddPlanLine("");
  }
  filter.Candidates = std::move(hash);
}

}  // namespace

TExpToken* TJoin::BuildFilterExpression() {
  TDataQuery* block = Owner != nullptr ? Owner->Query : nullptr;
  if (block == nullptr || NoFilter != 0) return nullptr;
  if (FilterTemplate == nullptr) {
    if (Condition == nullptr || HoldsSubQuery(Condition)) {
      NoFilter = 1;
      return nullptr;
    }
    ValueNodes.clear();
    TExpToken* copy = CopyExpression(Condition);
    FilterTemplate.reset(copy);
    TTemplateBuilder builder(*block, *this);
    TExpToken* root = FilterTemplate.release();
    try {
      builder.Replace(root, 0);
    } catch (...) {
      FilterTemplate.reset(root);
      throw;
    }
    FilterTemplate.reset(root);
  }
  for (TValueNode& value : ValueNodes) {
    block->EvaluateOnSources(value.Source.get());
    value.Node->CopyValue(*value.Source);
  }
  return FoldConstants(FilterTemplate.get(), block, &TDataQuery::ReadSourceField, 1, 0, block->LocaleID);
}

void TJoin::ApplyJoinFilter() {
  TDataQuery* block = Owner != nullptr ? Owner->Query : nullptr;
  TSourceTable& joined = *JoinedTable;
  if (block == nullptr || !joined.IsOpen()) return;
  const bool plan = block->PlanRequested() && PlanWritten == 0;
  const bool costs = block->JoinOptimizeCosts != 0;
  TDataCursor& cursor = *joined.Cursor;
  if (Condition != nullptr && NoFilter == 0) {
    std::unique_ptr<TExpToken, TExpressionDeleter> expression(BuildFilterExpression());
    if (expression != nullptr && Filter == nullptr) {
      Filter = cursor.AddFilter(0, {}, true, false, costs, false, nullptr, true, expression.get());
      expression.release();
      OptimizeLevel = Filter->OptimizeLevel;
      if (plan) {
        WriteConditionNotes(*block, Condition);
        block->AddPlanLine("The expression:");
        block->AddPlanLine("");
        block->AddPlanLine(ExpressionToSQL(Condition));
        block->AddPlanLine("");
        const std::string start = Filter->Reordered ? "has been rewritten and is " : "is ";
        const std::string word(OptimizationLevelText(Filter->OptimizeLevel));
        if (costs) {
          block->AddPlanLine(start + word + " and is estimated to cost " +
                             std::to_string(Filter->Expression->EstimatedCost) + " bytes per candidate row");
        } else {
          block->AddPlanLine(start + word);
        }
        block->AddPlanLine("");
      }
      UseJoinHash(*block, *Filter, joined, plan);
      cursor.ActivateFilter(Filter);
    } else if (expression != nullptr) {
      TExpToken* old = Filter->Expression;
      Filter->Expression = expression.release();
      FreeExpression(old);
      // Under a hash the few candidates are tested record by record: the
      // levels, which choose index answers, are not asked again.
      if (Filter->Candidates == nullptr) {
        Filter->OptimizeLevel = cursor.GetFilterOptimizeLevel(Filter->Expression, costs);
        if (cursor.ReorderAndConditions(Filter->Expression, costs)) {
          Filter->OptimizeLevel = cursor.GetFilterOptimizeLevel(Filter->Expression, costs);
        }
      }
      cursor.RefreshFilter(Filter);
    }
  }
  if (plan && joined.ResidualCondition != nullptr) {
    block->AddPlanLine("The expression:");
    block->AddPlanLine("");
    block->AddPlanLine(ExpressionToSQL(joined.ResidualCondition));
    block->AddPlanLine("");
    block->AddPlanLine("is UN-OPTIMIZED");
    block->AddPlanLine("");
  }
  if (block->PlanRequested()) PlanWritten = 1;
}

void TJoin::ResetFilter() noexcept {
  if (Filter != nullptr && JoinedTable != nullptr && JoinedTable->IsOpen() && JoinedTable->Cursor->Opened()) {
    try {
      JoinedTable->Cursor->DropFilter(Filter);
    } catch (...) {
      // A filter the cursor no longer knows is gone already.
    }
  }
  Filter = nullptr;
  PlanWritten = 0;
  NoFilter = 0;
  ValueNodes.clear();
  FilterTemplate.reset();
}

void TJoin::DistributeCondition() {
  TDataQuery* block = Owner != nullptr ? Owner->Query : nullptr;
  if (block == nullptr || Condition == nullptr) return;
  std::vector<TExpToken*> parts;
  CollectAndParts(Condition, parts, true);
  Condition = nullptr;
  for (TExpToken* part : parts) {
    const std::vector<TSourceTable*> tables = ReferencedTables(*block, part);
    if (tables.size() == 1) {
      JoinedTable->AddResidualCondition(part);
      continue;
    }
    const bool column_pair = IsComparisonNode(*part) && part->Left != nullptr && part->Right != nullptr &&
                             part->Left->Kind == kKindReference && part->Right->Kind == kKindReference;
    if (JoinType == kJoinInner && tables.size() > 1 && !column_pair) {
      AppendAndCondition(block->Where, part);
      block->WherePresent = 1;
      continue;
    }
    AppendAndCondition(Condition, part);
  }
}

bool TJoin::DependsOnTable(const TSourceTable* table) const {
  const TDataQuery* block = Owner != nullptr ? Owner->Query : nullptr;
  if (block == nullptr) return false;
  if (Condition != nullptr && ReadsTable(*block, Condition, table)) return true;
  return std::any_of(JoinedTable->Joins.begin(), JoinedTable->Joins.end(),
                     [&](const auto& join) { return join->DependsOnTable(table); });
}

}  // namespace engine
