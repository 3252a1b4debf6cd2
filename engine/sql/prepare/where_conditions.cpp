// The WHERE optimiser: each single-table condition left in WHERE by the
// preparation becomes a filter on its table's cursor when that pays, else
// part of the row condition tested on every candidate row.
//
// Pass 1 applies the conditions an index serves (level 1 or 2) before any
// join; pass 0 the rest: without joins they are tested per row, with joins
// each becomes a filter unless it costs more than the optimised filters
// applied so far (the cost accumulator, signed 64-bit bytes). A condition
// on a table that may stand unmatched under a LEFT OUTER join is always
// tested per row, as is one that asks a sub-query. After pass 0 the WHERE
// tree itself is no longer tested per row: every part of it lives in a
// filter or in the row condition.
#include <optional>
#include <string>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/data_cursor.h"
#include "engine/expressions/constant_folding.h"
#include "engine/expressions/expression_text.h"
#include "engine/expressions/expression_limits.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/tree_walkers.h"
#include "engine/sql/data_query.h"
#include "engine/sql/prepare/folded_where_parts.h"
#include "engine/sql/join_chain.h"
#include "engine/sql/plan_text.h"
#include "engine/sql/query_owner.h"

namespace engine {

namespace {

using TTree = std::unique_ptr<TExpToken, TExpressionDeleter>;

int64_t AddCost(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

std::string TableWords(const TSourceTable& source) {
  return std::string(source.TableName()) + " table (" + source.CorrelationName() + ")";
}

class TConditionApplier {
 public:
  TConditionApplier(TDataQuery& block, uint8_t pass)
      : block_(block),
        pass_(pass),
        plan_(block.PlanRequested()),
        parts_(block.FoldedWhere != nullptr ? *block.FoldedWhere : own_parts_.emplace(block)) {}

  void Walk(TExpToken* node, uint32_t depth) {
    if (node == nullptr) return;
    if (depth > kMaxExpressionDepth) block_.Owner->RaiseTableError("Internal error: table filter error");
    const std::vector<TSourceTable*> tables = ReferencedTables(block_, node);
    // The AND-ed parts of a condition that asks a sub-query are taken one
    // by one, so that the others can still be filters.
    if (node->Kind == kKindBinaryOperator && node->Code == kOpAnd && HoldsSubQuery(node)) {
      Walk(node->Left, depth + 1);
      return Walk(node->Right, depth + 1);
    }
    if (tables.size() > 1) {
      if (node->Kind == kKindUnaryOperator) return Walk(node->Left, depth + 1);
      if (node->Kind == kKindBinaryOperator) {
        Walk(node->Left, depth + 1);
        return Walk(node->Right, depth + 1);
      }
      if (node->Kind == kKindPredicate) block_.Owner->RaiseTableError("Internal error: table filter error");
    }
    TSourceTable* source = tables.empty() ? nullptr : tables.front();
    if (source == nullptr) {
      bool mixing = false;
      const std::string names = block_.CollectCorrelationNames(node, mixing);
      const std::string name = names.substr(0, names.find(';'));
      if (!name.empty()) {
        source = block_.FindCorrelation(name);
        if (source == nullptr) {
          block_.Owner->RaiseTableError("Internal error: table correlation name " + name +
                                        " referenced in WHERE clause is " + "not defined in the FROM clause");
        }
      } else {
        // A condition over no column decides for every row: it filters the driver.
        source = block_.DriverTable();
      }
    }
    if (source == nullptr || !source->IsOpen()) return;
    Apply(*node, *source, tables.size() > 1);
  }

 private:
  void Open(const TExpToken& condition) {
    if (!plan_) return;
    block_.AddPlanLine("The expression:");
    block_.AddPlanLine("");
    block_.AddPlanLine(ExpressionToSQL(&condition));
    block_.AddPlanLine("");
  }
  void Close(const std::string& line) {
    if (!plan_) return;
    block_.AddPlanLine(line);
    block_.AddPlanLine("");
  }

  void ToRowCondition(TTree folded) {
    AppendAndCondition(block_.RowCondition, folded.release());
    block_.RowConditionPresent = 1;
  }
  std::string RowLine(const TSourceTable& source, uint8_t level) const {
    return "is " + std::string(OptimizationLevelText(level)) + " and will be applied to each candidate row in the " +
           TableWords(source) + " as the result set is generated";
  }
  static std::string OuterLine(const TSourceTable& source) {
    return "will be applied to each candidate row in the result set as the result set is generated due to the " +
           TableWords(source) + " being the target of an OUTER join";
  }
  static std::string AppliedLine(const TFilter& filter, const TSourceTable& source) {
    const TExpToken& root = *filter.Expression;
    return std::string(filter.Reordered ? "has been rewritten and is " : "is ") +
           std::string(OptimizationLevelText(filter.OptimizeLevel)) + ", covers " +
           std::to_string(root.EstimatedCount) + " rows or index keys, costs " + std::to_string(root.EstimatedCost) +
           " bytes, and will be applied " + "to the " + TableWords(source) + " before any joins";
  }
  // The filter's estimates (counted down the index trees) are asked for
  // only where something reads them: the plan's lines, the costs that
  // decide the filters beside joins, and the order and levels of the parts
  // of an AND. A lone condition's filter answers the same without them.
  bool NeedsEstimates(const TExpToken* expression) const {
    return plan_ || BlockHasJoins(block_) || HoldsAnd(expression, 0);
  }
  static bool HoldsAnd(const TExpToken* node, uint32_t depth) {
    if (node == nullptr || depth > kMaxExpressionDepth) return depth > kMaxExpressionDepth;
    if (node->Kind == kKindBinaryOperator && node->Code == kOpAnd) return true;
    if (HoldsAnd(node->Left, depth + 1) || HoldsAnd(node->Right, depth + 1)) return true;
    for (const TExpToken* argument : node->Arguments) {
      if (HoldsAnd(argument, depth + 1)) return true;
    }
    return false;
  }
  TFilter* AddFilter(TSourceTable& source, TTree folded) {
    TExpToken* expression = folded.get();
    TFilter* filter = source.Cursor->AddFilter(0, {}, true, false, NeedsEstimates(expression), false, nullptr, true,
                                               expression);
    folded.release();
    return filter;
  }
  void Activate(TSourceTable& source, TFilter* filter, const TExpToken& condition) {
    block_.CostApplied = 1;
    block_.AccumulatedCost = AddCost(block_.AccumulatedCost, filter->Expression->EstimatedCost);
    if (plan_) {
      Open(condition);
      Close(AppliedLine(*filter, source));
    }
    source.Cursor->ActivateFilter(filter);
  }

  // The condition's folded tree, kept for the other pass when this one
  // leaves it (TFoldedWhereParts); Take hands it over.
  TExpToken* Look(TExpToken& condition) { return parts_.Look(condition); }
  TTree Take(TExpToken& condition) { return parts_.Take(condition); }

  void Apply(TExpToken& condition, TSourceTable& source, bool several_tables) {
    // What pass 1 took is what pass 0 leaves (a condition an index serves,
    // its level the same in both passes): it is not folded again for that.
    if (pass_ == 0 && parts_.Taken(condition)) return;
    const bool joins = BlockHasJoins(block_);
    TExpToken* const look = Look(condition);
    const bool per_row_only = look == nullptr || several_tables || HoldsSubQuery(&condition);
    if (per_row_only) {
      if (pass_ != 0) return;
      TTree folded = Take(condition);
      if (folded == nullptr) folded.reset(CopyExpression(&condition));
      Open(condition);
      if (plan_) Close(joins && BelowLeftOuterJoin(block_, source) ? OuterLine(source) : RowLine(source, 0));
      ToRowCondition(std::move(folded));
      return;
    }
    if (block_.ResultIsLive != 0 || block_.SingleRowShortcut != 0) {
      // Such a result reads the source cursor itself: every condition is
      // its filter, applied once, in the last pass.
      if (pass_ != 0) return;
      Activate(source, AddFilter(source, Take(condition)), condition);
      return;
    }
    const uint8_t level = source.Cursor->GetFilterOptimizeLevel(look, false);
    if (level > 0) {
      if (pass_ == 0) return;
      if (joins && BelowLeftOuterJoin(block_, source)) {
        Open(condition);
        if (plan_) Close(OuterLine(source));
        ToRowCondition(Take(condition));
        return;
      }
      Activate(source, AddFilter(source, Take(condition)), condition);
      return;
    }
    if (pass_ != 0) return;
    TTree folded = Take(condition);
    if (!joins) {
      Open(condition);
      if (plan_) Close(RowLine(source, level));
      ToRowCondition(std::move(folded));
      return;
    }
    if (BelowLeftOuterJoin(block_, source)) {
      Open(condition);
      if (plan_) Close(OuterLine(source));
      ToRowCondition(std::move(folded));
      return;
    }
    TFilter* filter = AddFilter(source, std::move(folded));
    const int64_t cost = filter->Expression->EstimatedCost;
    if (block_.CostApplied != 0 && cost > block_.AccumulatedCost) {
      TTree back(CopyExpression(filter->Expression));
      source.Cursor->DropFilter(filter);
      Open(condition);
      if (plan_) Close(RowLine(source, level));
      ToRowCondition(std::move(back));
      return;
    }
    Activate(source, filter, condition);
  }

  TDataQuery& block_;
  uint8_t pass_;
  bool plan_;
  // The block's optimisation's folded parts; its own outside one.
  std::optional<TFoldedWhereParts> own_parts_;
  TFoldedWhereParts& parts_;
};

}  // namespace

void TDataQuery::ResetJoinFilters() {
  ForgetPlacedConditions();
  for (const auto& source : SourceTables) {
    for (const auto& join : source->Joins) join->ResetFilter();
  }
  for (const auto& source : SourceTables) {
    if (source->IsOpen() && source->Cursor->Opened()) source->Cursor->DropFilter(nullptr);
    source->EndOfTable = 0;
  }
}

void TDataQuery::PrepareExecution() {
  CostApplied = 0;
  AccumulatedCost = 0;
  WhereApplied = 0;
  TriedDrivers.clear();
  ResetJoinFilters();
  FreeExpression(RowCondition);
  RowConditionPresent = 0;
}

void TDataQuery::ApplyWhereConditions(uint8_t pass) {
  // The row condition grows: its parts are placed again.
  ForgetPlacedConditions();
  if (Where != nullptr) {
    TConditionApplier applier(*this, pass);
    applier.Walk(Where, 0);
  }
  if (pass == 0) WhereApplied = 1;
}

void TDataQuery::OptimizeWhereAndJoins() {
  ForgetPlacedConditions();
  // The passes and the join ordering fold each part of WHERE once.
  TFoldedWhereParts folded(*this);
  struct TLending {
    TDataQuery& Block;
    ~TLending() { Block.FoldedWhere = nullptr; }
  } lending{*this};
  FoldedWhere = &folded;
  const bool where = WherePresent != 0 || Where != nullptr;
  if (where) {
    WriteWhereHeading();
    ApplyWhereConditions(1);
  }
  if (BlockHasJoins(*this)) OptimizeJoinOrder();
  if (where) ApplyWhereConditions(0);
  WriteScanExpressionPlan();
}

}  // namespace engine
