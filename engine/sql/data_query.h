// `TDataQuery`: one query block, the parsed and prepared form of one SQL
// statement, of one member of a UNION, INTERSECT or EXCEPT, of the SELECT
// of INSERT ... SELECT, or of one sub-query inside an expression.
//
// The statement owns its top block; every block owns its sub-query blocks
// and set-operation members, its node lists, its source tables and its
// expression trees. The parser (sql_parser.h) fills a block, preparation
// and execution complete and read it. Fields keep the order and defaults
// of the block's documented layout; every field not given a default
// starts zero, empty or null. Strings marked (255) hold at most 255
// characters.
//
// Block roles: 0 the top block (and set members), 1 the SELECT of an
// INSERT, 2 a sub-query inside an expression. Set operations: 0 none,
// 1 UNION, 2 UNION ALL, 3 INTERSECT, 4 INTERSECT ALL, 5 EXCEPT,
// 6 EXCEPT ALL; a block with a set operation is a member of its parent.
//
// Definition records (768 bytes each, up to 1024 fields and 32 index
// slots) are allocated as far as preparation uses them, never as fixed
// arrays in every block.
//
// Not thread-safe: a block is used by its statement's thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_context.h"
#include "engine/foundation/core/field_definition.h"
#include "engine/foundation/text/char_set.h"
#include "engine/storage/index_definition.h"
#include "engine/sql/query_nodes.h"
#include "engine/sql/source_table.h"
#include "engine/sql/statement_kind.h"

namespace engine {

class TChosenRecords;
class TDataCursor;
class TDataDirectory;
class TImplicitTransaction;
class TLoopProgress;
struct TTableDefinition;
class TDataSession;
class TFoldedWhereParts;
class TQueryOwner;
class TReadLockWindow;

// ReverseComparison (a > 5 becomes 5 < a) with the node's operator text
// changed to match its new code.
void TurnComparison(TExpToken& node);

inline constexpr uint8_t kBlockRoleTop = 0;
inline constexpr uint8_t kBlockRoleInsertSelect = 1;
inline constexpr uint8_t kBlockRoleSubQuery = 2;

inline constexpr uint8_t kSetNone = 0;
inline constexpr uint8_t kSetUnion = 1;
inline constexpr uint8_t kSetUnionAll = 2;
inline constexpr uint8_t kSetIntersect = 3;
inline constexpr uint8_t kSetIntersectAll = 4;
inline constexpr uint8_t kSetExcept = 5;
inline constexpr uint8_t kSetExceptAll = 6;

inline constexpr size_t kDefinitionRecordSize = 768;
inline constexpr size_t kMaxFieldDefinitions = 1024;
inline constexpr size_t kMaxIndexDefinitions = 32;  // slot 31: the full-text index
using TDefinitionRecord = std::array<uint8_t, kDefinitionRecordSize>;

class TDataQuery : public TQueryBlock {
 public:
  explicit TDataQuery(TQueryOwner* owner);
  ~TDataQuery() override;
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  // Append a block to the sub-queries or the set members; the list owns it.
  void AddSubQuery(std::unique_ptr<TDataQuery> block);
  void AddSetMember(std::unique_ptr<TDataQuery> block);
  TSourceTable* FirstSourceTable() const;
  TDataSession* GetSession() const;
  bool PlanRequested() const;
  // The session's progress percent step; 0 without a session.
  uint16_t ReportProgressStep() const;

  // --- Preparation: sources and the join tree (join_tree.cpp) ---------------------
  // Opens every source (writable when the block asks for a live result),
  // numbers them 1, 2, ... in list order and, unless LOCALE was given,
  // takes the first one's locale. The tables of LASTAUTOINC and
  // IDENT_CURRENT are opened read-only by OpenAutoIncSources.
  void OpenSources();
  void OpenAutoIncSources();
  // The join-tree steps in the order preparation runs them. Errors are
  // raised through the statement's verifier at the condition's position.
  void ChainSources();
  void AttachJoinExpressions();
  void RemoveRedundantJoins();
  // Gives the driver position 1 and every joined table one more than the
  // table it hangs from.
  void SetJoinPositions();
  // Re-roots the join tree at each target of a RIGHT OUTER join, each
  // table at most once; a re-root that would turn a LEFT OUTER join into a
  // new RIGHT OUTER join, and any RIGHT OUTER join outside a SELECT, raises
  // "<table> table cannot be the target of a RIGHT OUTER JOIN".
  void ResolveRightOuterJoins();
  // Re-roots the join tree at `table`: each join on the path from the
  // driver is reversed (RIGHT OUTER becomes LEFT OUTER), then the positions
  // are set again. False, changing nothing, when a LEFT OUTER join on the
  // path would have to become a RIGHT OUTER one.
  bool ReRootJoinTree(TSourceTable& table);
  // As ReRootJoinTree over the conditioned joins only: `table` becomes the
  // top of the tree of conditioned joins it belongs to. False, changing
  // nothing, when an outer join lies on the way.
  bool ReRootConditionedTree(TSourceTable& table);
  // Positions of the tables hanging from `table`, one more per level.
  void SetPositionsBelow(TSourceTable& table);
  // After the WHERE clause is split: refuses a table that two conditioned
  // joins lead to, drops the cartesian joins and chains the tops of the
  // conditioned trees with cartesian joins again (in position order; the
  // first table's tree first outside a SELECT, as the first table is the
  // one being changed), then sets the positions. The joins then form one
  // tree rooted at the driver.
  void TidyJoins();
  // Orders the tops of the trees of conditioned joins (the first stays
  // first) so that each next one completes a part of the scan expression
  // with the trees before it wherever one does: a condition connects each
  // next tree to the bound ones where the scan expression holds one. A
  // tree never moves before a tree its own join or residual conditions
  // read.
  void OrderTopsByScanParts(std::vector<TSourceTable*>& tops) const;
  // Orders each table's joins so that the tree below a join comes after
  // the trees of the other joins of that table whose tables its join
  // conditions read: the loop binds a table's joins in their order, and a
  // condition read before its tables are bound rejects every row. Joins
  // that read no such tree keep their order; where two trees read each
  // other the rest keeps its order.
  void OrderJoinsByReads();
  // Orders the sources by position and numbers them 1, 2, ...
  void SortSourcesByPosition();
  // The driver: the first source no join leads to.
  TSourceTable* DriverTable() const;
  // The source a column reference belongs to: its resolved source, else the
  // source of its qualifier, else the first open source holding the column.
  TSourceTable* ReferenceTable(const TExpToken& node) const;
  // The source with `correlation_name`; empty: the first source.
  TSourceTable* FindCorrelation(std::string_view correlation_name) const;
  // Column lookup by correlation name and column name: an empty
  // correlation name takes the first source holding the column ("*", or an
  // empty name when `allow_empty`, the first source). False when none.
  bool FindSourceColumn(std::string_view correlation_name, std::string_view column_name, bool allow_empty,
                        TSourceTable*& table, uint16_t& field_number) const;

  // --- Preparation: WHERE splitting (where_split.cpp) -------------------------------
  // Moves the AND-ed parts of WHERE to joins and the scan expression.
  void SplitWhere();
  // The correlation names of the tables `tree` involves, joined by ";";
  // sets `mixing` when parts of it mix tables in a way no join can serve.
  std::string CollectCorrelationNames(const TExpToken* tree, bool& mixing, uint32_t depth = 0) const;
  // A comparison between columns of two different sources, and whether a
  // tree holds one.
  bool IsJoinComparison(const TExpToken* node) const;
  bool ContainsJoinComparison(const TExpToken* tree, uint32_t depth = 0) const;

  // --- Preparation: statements (statement_preparation.cpp) ---------------------------
  // Verifies a condition with the source-column resolver and requires a
  // boolean result (JOIN ... ON, WHERE, scan expression).
  void VerifyJoinCondition(TExpToken* condition);
  // The FROM chain, the JOIN conditions verified and attached, redundant
  // joins dropped, RIGHT OUTER joins resolved.
  void ChainJoins();
  // Record buffers, then ChainJoins.
  void BuildJoins();
  // The common start of DELETE and UPDATE: sources opened, BuildJoins, a
  // HAVING clause refused, the change rights checked.
  void PrepareChangeSources();
  // WHERE verified and split, joins tidied, sources sorted by position,
  // the scan expression and the join conditions verified.
  void PrepareWhereAndJoins();
  void PrepareDelete();
  void PrepareSelect();
  // --- HAVING and aggregate rewriting (having_preparation.cpp) ---------------------
  // Checks HAVING in its two passes, its aggregate calls turned into
  // references to the result columns that compute them; raises
  // "Expression in HAVING clause not found in source columns".
  void PrepareHaving();
  // In each expression over aggregates, every aggregate call becomes a
  // reference to the hidden result column that accumulates it.
  void RewriteAggregateExpressions();
  // --- UPDATE and INSERT (change_preparation.cpp) ----------------------------------
  void PrepareUpdate();
  void PrepareInsert();
  // Asks the session's right-check hook for the right (0-10) of the
  // statement's kind, or of `kind`, on `cursor`; nothing without a hook.
  void CheckRights(TDataCursor* cursor) { CheckRights(cursor, StatementKind); }
  void CheckRights(TDataCursor* cursor, TStatementKind kind);
  // CheckRights on the first source when the session serves a remote client.
  void CheckChangeRights();
  // Binds the target columns to the first table's fields ("*" expanded
  // when allowed) and checks that columns and values pair up.
  void BindTargetColumns(bool star_allowed);
  // Verifies each value (with the source columns, or with none) and checks
  // it fits its target column.
  void VerifyValues(bool with_sources);
  // The values of INSERT ... SELECT: one per visible result column.
  void ValuesFromSelect();
  bool CanBeLive() const;
  // A live top-level result shows the statement's columns: the driver's
  // cursor gets one descriptor per result column (live_result_fields.cpp).
  void SetResultFieldDescs();

  // --- Preparation: result columns (select_columns.cpp) ------------------------------
  // Hidden columns appended, stars expanded, every column verified, typed,
  // bound to its source and named; the column-count, GROUP BY, IN and set
  // operation rules checked.
  void PrepareSelectColumns();
  // One result column per field of `table` at `position` onwards; the
  // position advances by one per field.
  void ExpandStarColumns(TSourceTable& table, size_t& position, uint32_t line, uint32_t column);
  // ORDER BY, GROUP BY and DISTINCT items checked and bound to result columns.
  void CheckOrderBy();
  void CheckGroupBy();
  void CheckDistinct();
  // Whether an index of the driver gives the ORDER BY order.
  void FindOrderIndex();
  // Whether COUNT(*), MIN or MAX of a leading index field can be answered
  // without a scan.
  bool QualifiesForSingleRow() const;
  // --- Preparation: target and result tables (result_table.cpp) ---------------------
  // The block's result cursor (not yet open) on its target table, or on a
  // new temporary table of the session's private directory named
  // "query (<name>)". Frees an earlier result first.
  void OpenTargetTable();
  // The result table's definition (layout in result_table.cpp); numbers
  // the result columns and their companions.
  void BuildResultDefinition(TTableDefinition& definition);
  // Creates the result table from BuildResultDefinition and opens the
  // result cursor on it (exclusive, statement-owned, temporary unless an
  // INTO table).
  void CreateResultTable();
  // Frees the result cursor when the block owns it and releases the
  // directory. Never throws.
  void CloseResult() noexcept;
  // --- Definition statements (definition_preparation.cpp) ---------------------------
  void FreeDefinitions();
  void PrepareCreateTable();
  void PrepareCreateIndex();
  // ALTER TABLE (alter_preparation.cpp): the new definitions from the
  // table's current ones and the statement's actions; TableChange tells
  // whether anything changes.
  void PrepareAlterTable();
  // Field definition `index` (0-based) and index slot `slot` as records.
  TFieldDefinition FieldDefinitionAt(size_t index) const;
  TIndexDefinition IndexDefinitionAt(size_t slot) const;
  TIndexDefinition BuildIndexDefinition(const TCreateIndex& source, const std::vector<TFieldDefinition>& fields) const;
  uint16_t IndexColumnField(const TCreateIndexField& column, const std::vector<TFieldDefinition>& fields) const;

  // --- Execution of the table and transaction statements (statement_execution.cpp) -----
  bool TargetExists() const;
  void BuildTableDefinition(TTableDefinition& definition) const;
  void ExecuteCreateTable();
  void ExecuteEmptyTable();
  void ExecuteDropTable();
  void ExecuteRenameTable();
  void ExecuteCreateIndex();
  void ExecuteDropIndex();
  void ExecuteTransactionStatement();
  // --- Execution of the table operations (table_operation_executors.cpp) -------------
  void ExecuteAlterTable();
  void ExecuteOptimizeTable();
  void ExecuteExportTable();
  void ExecuteImportTable();
  void ExecuteVerifyTable();
  void ExecuteRepairTable();
  void ExecuteUpgradeTable();
  // The column array of EXPORT and IMPORT: the listed columns in list
  // order, else every field of the open result cursor; at most 1024.
  void TransferColumns(std::vector<TFieldDefinition>& columns) const;

  // --- Row iteration (row_iteration.cpp) ---------------------------------------------
  // The nested-loop join over the sources: a source accepts a record whose
  // status byte is 0 and for which its incoming join's condition and its
  // residual condition hold; the innermost join moves first. Conditions
  // are evaluated on the current row of every source (ReadSourceField).
  void PrepareRowIteration();
  bool SourceFirst(TSourceTable& source);
  bool SourceNext(TSourceTable& source);
  bool JoinFirst(TSourceTable& source);
  bool JoinNext(TSourceTable& source);
  // Moves `source` itself to its next accepted record and positions its
  // joins afresh.
  bool JoinNextDriver(TSourceTable& source);
  bool FirstRow();
  bool NextRow();
  bool NextRowAfterDelete();
  // Column callback of the row loops: `context` is the block, the node's
  // source table gives the record buffer.
  static void ReadSourceField(void* context, uintptr_t row, TExpToken& node);
  bool EvaluateCondition(TExpToken* condition);
  // The scan expression and the row condition on the whole combination:
  // once their parts are placed at the join's levels (PlaceRowConditions),
  // only the parts left to the finished row.
  bool EvaluateScanExpression();
  bool EvaluateRowCondition();
  // Places each AND-ed part of the scan expression and of the row
  // condition at the level of the loop where the last of its tables is
  // bound: a part over one table other than the driver becomes a filter on
  // that table's cursor (its records chosen once per execution), any other
  // part is tested on each record that table steps to. A part is placed
  // only where rejecting a record removes exactly the combinations the
  // finished row's test would reject: no LEFT OUTER join lies between its
  // table and the driver, and it asks no sub-query. Once per execution
  // (again after ForgetPlacedConditions); PrepareRowIteration calls it.
  void PlaceRowConditions();
  // Sets each table's ReadsEarlierJoins from `bound`, the tables in the
  // order the loop binds them.
  void MarkReadsOfEarlierJoins(const std::vector<TSourceTable*>& bound);
  void ForgetPlacedConditions() noexcept;
  void EvaluateOnSources(TExpToken* expression);
  void EvaluateConstant(TExpToken* expression);
  // Frees the BLOBs the current row left open in the sources' cursors.
  void FreeRowBlobs();
  // IN / NOT IN sub-query: whether the sub-query's rows hold the tested
  // value of `node` (its first argument, evaluated on the outer row).
  int64_t EvaluateSubQuery(TExpToken& node) override;
  // Executes a sub-query block: its rows' first visible column values are
  // collected for EvaluateSubQuery.
  void ExecuteSubQuery();
  // DELETE and UPDATE, before their first row: every IN sub-query of the
  // block reads its rows now, so that none sees the statement's own
  // changes (a first test put off by an OR until rows were changed would).
  void StartSubQueriesBeforeChanges();
  // Whether a sub-query that is read again for every row (it reads a
  // column of this block, itself or through a block nested in it) reads
  // the target table, itself or through a nested block. Such a sub-query
  // would see the changes the statement made to earlier rows, so DELETE
  // and UPDATE then choose every record to change before changing any.
  // Tables are compared by identity (the open table), not by name.
  bool SubQueriesReadTargetPerRow() const;

  // --- Plan text (plan_text.cpp) -------------------------------------------------------
  // Adds `line`, wrapped at 80 columns, as one entry of the statement's
  // plan lines. Callers test PlanRequested first.
  void AddPlanLine(std::string_view line);
  void WritePlanHeader();
  void WritePlanFooter();
  // "Tables Involved": every source with its open mode and record count.
  void PlanTablesInvolved();
  // "WHERE Clause Execution" and its notes.
  void WriteWhereHeading();
  void WriteScanExpressionPlan();
  // The driver and every join, one entry with CR LF pairs inside.
  std::string JoinDescription() const;
  // "Result Set Generation" of a SELECT: live or canned, grouping,
  // distinct rows, ordering and set operations.
  void PlanResultSetGeneration();

  // --- Optimiser (where_conditions.cpp, join_optimizer.cpp) --------------------------------
  // The common start of every execution of SELECT, INSERT, UPDATE and
  // DELETE: the cost accumulator cleared, the filters and join filters of
  // the last execution dropped, the row condition freed.
  void PrepareExecution();
  void ResetJoinFilters();
  // Turns the WHERE conditions into cursor filters where they pay, the
  // rest into the row condition. Pass 1: the optimisable conditions; pass
  // 0: the rest (after which WHERE is no longer tested per row).
  void ApplyWhereConditions(uint8_t pass);
  // Chooses the driver of a joined block and writes the join ordering.
  void OptimizeJoinOrder();
  // WHERE heading, pass 1, the join order, pass 0 and the scan
  // expression's section, as DELETE and UPDATE run them.
  void OptimizeWhereAndJoins();
  // The combined optimisation level of the current join order.
  uint8_t JoinOrderLevel();
  // The optimiser's cost accumulator and its state.
  uint8_t CostApplied = 0;
  int64_t AccumulatedCost = 0;
  uint8_t WhereApplied = 0;  // WHERE lives in filters and the row condition
  // While OptimizeWhereAndJoins runs: the folded WHERE parts its passes
  // and the join ordering share (folded_where_parts.h); null otherwise.
  TFoldedWhereParts* FoldedWhere = nullptr;
  // Set by PlaceRowConditions: the parts of the scan expression and of the
  // row condition left to the finished row (nodes inside those trees).
  uint8_t RowConditionsPlaced = 0;
  std::vector<TExpToken*> FinalScanParts;
  std::vector<TExpToken*> FinalRowParts;
  std::vector<TSourceTable*> TriedDrivers;

  // Backward stepping, the mirror images of the forward ones: a source's
  // last accepted record and the one before; a combination's last and the
  // one before (the innermost join moves first).
  bool SourceLast(TSourceTable& source);
  bool SourcePrior(TSourceTable& source);
  bool JoinLast(TSourceTable& source);
  bool JoinPrior(TSourceTable& source);
  bool LastRow();
  bool PriorRow();

  // --- SELECT execution (select_rows.cpp, select_grouped.cpp, set_operations.cpp) ----
  // Runs a SELECT block (top block, set member or the SELECT of an INSERT):
  // a live result is the driver's cursor with WHERE as its filter; a
  // canned one is the result table, filled by the executors below and
  // positioned before its first record. `result` is the result cursor.
  void ExecuteSelect(TDataCursor*& result);
  // Set when the progress callback stopped the last execution's row loop.
  uint8_t Aborted = 0;
  // The sources' read windows ExecuteSelect opens for the evaluation of
  // their filters; the row loop takes them over, so that they end with it
  // (select_loop.h). Null outside ExecuteSelect.
  TReadLockWindow* FilterWindows = nullptr;
  void SelectRows();
  void SelectDistinct();
  void SelectGrouped();
  void SelectOneGroup();
  void SelectIdentity();
  void ApplySetOperations();
  // Copies the result (the driver's cursor when live) into table
  // `table_name` of `database_name` (CopyTable).
  void SaveResult(std::string_view database_name, std::string_view table_name, bool copy_indexes);
  // --- Result records (result_fill.cpp) -------------------------------------------------
  // A new result record from the current combination: plain columns and
  // the initial accumulator of each aggregate.
  void FillResultRecord(uint8_t* record);
  // Expression columns without aggregates, evaluated on the sources.
  void FillExpressionColumns(uint8_t* record);
  // Expressions over aggregates, evaluated on the grouped `record`.
  void FillAggregateExpressions(uint8_t* record);
  // Adds the accumulators of `added` into `existing`.
  void MergeGroupRecord(uint8_t* existing, const uint8_t* added);
  // AVG and STDDEV from their sums and counts.
  void FinishAverages(uint8_t* record);
  bool EvaluateHaving(uint8_t* record);
  // Whether result column `column` of `record` holds a value.
  bool AggregateValue(const TResultField& column, const uint8_t* record) const;
  // Work buffers of the executors, the result cursor's record size.
  std::vector<uint8_t> WorkRecord;
  std::vector<uint8_t> WorkRecord2;
  // Scratch of the records of the last execution as they are deleted.
  std::vector<uint8_t> HeldRecords;

  // --- DELETE and its implicit transaction (change_execution.cpp) -------------------------
  void ExecuteDelete();
  // The first pass of a DELETE or UPDATE that changes its records in two
  // (SubQueriesReadTargetPerRow): walks the rows as a single pass would,
  // testing WHERE, and keeps every chosen target record in `chosen`,
  // changing nothing. With `once_per_record` (DELETE) a record is kept
  // once and its other joined rows are passed over; otherwise a joined
  // block keeps every matching row.
  void ChooseTargetRecords(TChosenRecords& chosen, TLoopProgress& progress, uint8_t& abort, bool once_per_record);
  void MarkTargetCursors(bool suspend);
  // Before a single-table DELETE or UPDATE changes the target's current
  // record: whether the row is still to be changed. When the record's
  // holder kept the statement waiting (TImplicitTransaction::AwaitRecord),
  // the row is read and tested again, as it may have changed or gone; the
  // target's cursor keeps its place either way. From a wait on, every row
  // is tested against the whole WHERE, the parts the cursor's filters and
  // ranges serve too: others may have changed it meanwhile.
  bool RowStillChosen(TImplicitTransaction& transaction, TSourceTable& target);
  // percent = counter * 100 / total as an integer, clamped to 0..100; 0
  // for an empty total.
  static uint16_t ProgressPercent(uint64_t counter, uint64_t total);
  void ReportQueryProgress(uint16_t percent, uint8_t& abort);
  // The implicit transaction's interval: at least 1.
  int32_t ComputeCommitInterval(uint32_t record_size) const;
  // --- UPDATE and INSERT (change_statement.cpp, update_execution.cpp, insert_execution.cpp) ---
  // Kinds 2-4 after their sub-queries: the common preparation, the
  // LASTAUTOINC sources refreshed, then the kind's executor.
  void ExecuteChange();
  // The common preparation of kinds 1-4: the row condition of the last run
  // freed; with parameters, the trees that read them verified again with
  // their current types (the conditions when `conditions`, the values when
  // `values`).
  void PrepareExecution(bool conditions, bool values);
  // With parameters, WHERE, the scan expression, the residual and the join
  // conditions verified again with the types the current values give the
  // markers: an operator over a marker (k + ?) takes its type, and with it
  // the form of its value, from them.
  void VerifyConditionsAgain();
  // Raises "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions"
  // when a table named in such a call has no open cursor.
  void RefreshAutoIncSources();
  void ExecuteUpdate();
  // One record of UPDATE: the target's current record read with its lock
  // into `record`, every column set from its value evaluated on the row,
  // the record written with the cursor kept in its place. On an error the
  // edit is cancelled and the row's BLOBs freed before it passes on.
  void UpdateTargetRecord(TDataCursor& cursor, uint8_t* record);
  void ExecuteInsertValues();
  void ExecuteInsertSelect();
  // Evaluates a value of INSERT ... SELECT on the current row of `select`:
  // its column references read the row's sources, a reference to a result
  // column (by its number) computes that column.
  void EvaluateOnRecord(TExpToken* expression, TDataQuery& select);
  // Stores the evaluated value of update field `index` into `record` of
  // the target cursor: NULL, a BLOB written whole (a string's or memo's
  // terminator left out), else the value's bytes (its size, bounded by the
  // column) converted to the column's type and size; a value that does not
  // convert raises the type-mismatch error naming `statement_name`.
  void StoreUpdateValue(size_t index, TExpToken& value, TDataCursor& cursor, uint8_t* record,
                        std::string_view statement_name);
  std::vector<uint8_t> ValueWork;  // StoreUpdateValue's conversion buffer

  // Values of an executed sub-query (see ExecuteSubQuery;
  // sub_query_execution.cpp, sub_query_values.h).
  struct TSubQueryValues;
  std::unique_ptr<TSubQueryValues> SubQueryValues;
  const TResultField* FirstVisibleColumn() const;
  // The first test of an execution: the block run once and its values
  // read from its result, or collected from its rows.
  void StartSubQuery(TSubQueryValues& values, const TResultField& column);
  // Prepares the plan filter "column = value" on `cursor` (plan requested).
  void UseSubQueryFilter(TSubQueryValues& values, TDataCursor& cursor, std::string_view column_name,
                         uint16_t field_number, TFieldDataType type, TFieldSubType sub_type, uint8_t scale);
  // Writes the plan section of the filter for the first tested value.
  void WriteSubQueryPlan(TSubQueryValues& values, const TExpToken& tested);
  // Forgets the plan filter of the last execution. Never throws.
  void DropSubQueryFilter() noexcept;
  // The first visible column's values: read from the sources row by row,
  // or from the result table the SELECT executors fill (aggregates,
  // grouping, DISTINCT, set operations).
  void CollectValues(TSubQueryValues& values, const TResultField& column);
  void CollectFromSources(TSubQueryValues& values, const TResultField& column);
  void CollectFromResult(TSubQueryValues& values, const TResultField& column);
  void ReadResultValues(TSubQueryValues& values, TDataCursor& result, const TResultField& column);
  void ReadCursorValues(TSubQueryValues& values, TDataCursor& result, uint16_t field_number, TFieldDataType type,
                        TFieldSubType sub_type, uint8_t scale);

  // --- Preparation: result names (result_names.cpp) ------------------------------
  // The result name of `column` (the block's result column at `index`):
  // `given` (AS name or text) cut to its last 60 characters; when empty, a
  // default from `column_name` and `aggregate_kind`; then made unique
  // against "RecordID", "RecordHash" and the earlier columns' names with
  // "_n", the base cut so the whole stays within 60 characters.
  std::string ResultName(std::string_view column_name, std::string_view given, size_t index,
                         uint8_t aggregate_kind) const;

  // --- TQueryBlock: what the expression parser calls ------------------------------
  // A new block with live request 1 and block role 2 in the sub-queries.
  TQueryBlock* AddSubQuery(TExpressionOwner* owner) override;
  // ParseStatement of sql_parser.h; `parent` is this block's parent.
  void ParseStatement(TExpressionParser& parser, TQueryBlock* parent) override;
  std::string_view StatementText() const override { return Text; }
  TColumnSource* AddSourceTable(std::string_view table_name) override;

  // --- Fields ----------------------------------------------------------------------
  TQueryOwner* Owner;
  TDataQuery* ParentBlock = nullptr;
  std::vector<std::unique_ptr<TDataQuery>> SubQueries;
  std::vector<std::unique_ptr<TDataQuery>> SetMembers;
  uint8_t ExecutedMark = 0;
  TStatementKind StatementKind = kStatementNone;
  uint8_t CaseInsensitiveIndex = 0;
  uint8_t UniqueIndex = 0;
  uint8_t Parenthesised = 0;
  double ExecutionTime = 0;
  uint8_t LiveRequest = 0;
  int32_t RowsAffected = 0;
  int32_t MaxRowCount = -1;
  uint8_t Distinct = 0;
  uint8_t AggregateExpression = 0;  // the select list holds an expression over aggregates
  uint8_t AvgUsed = 0;
  uint8_t StdDevUsed = 0;
  uint8_t RunSumUsed = 0;
  uint8_t ComputedColumns = 0;
  uint8_t ScanExpressionPresent = 0;
  uint8_t RowConditionPresent = 0;
  uint8_t JoinsPresent = 0;
  uint8_t NoJoinOptimize = 0;
  uint8_t JoinOptimizeCosts = 0;
  uint8_t WherePresent = 0;
  uint8_t HavingPresent = 0;
  uint8_t OrderByPresent = 0;
  uint8_t OrderByForSubQuery = 0;  // the ORDER BY "1" added to a sub-query
  uint8_t TopApplies = 0;
  uint8_t OrderingIndex = 0;
  std::vector<std::unique_ptr<TOrderByField>> OrderByFields;
  uint8_t CaseInsensitiveOrder = 0;
  uint8_t GroupByPresent = 0;
  std::vector<std::unique_ptr<TGroupByField>> GroupByFields;
  uint8_t ImplicitGrouping = 0;
  uint8_t ImplicitGroupingAll = 0;
  uint8_t HavingPresent2 = 0;
  uint8_t ResultIsLive = 0;
  uint8_t ResultCursorNotOwned = 0;
  uint8_t BlockRole = kBlockRoleTop;
  uint8_t SetOperation = kSetNone;
  std::string TargetTableName;  // (255)
  std::string NewTableName;     // (255)
  uint8_t Exclusive = 0;
  std::string IndexName;  // (255)
  std::string FileName;   // (255)
  char Delimiter = ',';
  uint8_t WithHeaders = 0;
  std::unique_ptr<std::vector<std::string>> ColumnNames;  // made on first use
  std::string DateFormat = "yyyy-mm-dd";         // (255)
  std::string TimeFormat = "hh:mm:ss.zzz ampm";  // (255)
  char DecimalSeparator = '.';
  uint8_t ForceIndexRebuild = 0;
  TDataDirectory* Directory = nullptr;  // opened and closed by preparation
  TDataCursor* ResultCursor = nullptr;  // made and freed by preparation
  uint8_t BlobTarget = 0;
  std::vector<std::unique_ptr<TSourceTable>> SourceTables;
  std::vector<std::unique_ptr<TSourceTable>> AutoIncTables;  // LASTAUTOINC, IDENT_CURRENT
  std::vector<std::unique_ptr<TJoinExpression>> JoinExpressions;
  std::vector<std::unique_ptr<TResultField>> ResultFields;
  std::vector<std::unique_ptr<TResultField>> HiddenAggregates;
  std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
  std::vector<std::unique_ptr<TCreateField>> CreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
  std::unique_ptr<TCreateIndex> TextIndex;
  TExpToken* Where = nullptr;  // owned, like the three below
  TExpToken* Having = nullptr;
  TExpToken* ScanExpression = nullptr;
  TExpToken* RowCondition = nullptr;
  uint8_t Encrypted = 0;
  std::string Password;  // (255)
  uint32_t LocaleID = 0;
  uint32_t IndexPageSize = 4096;
  uint32_t BlobBlockSize = 512;
  std::string Description;  // (255)
  uint16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  int32_t LastAutoIncValue = -1;
  uint8_t NoBackup = 0;
  int32_t CommitInterval = 0;
  uint8_t Flush = 0;
  uint8_t EncryptionGiven = 0;
  uint8_t LocaleGiven = 0;
  uint8_t IndexPageSizeGiven = 0;
  uint8_t BlobBlockSizeGiven = 0;
  uint8_t DescriptionGiven = 0;
  uint8_t UserMajorVersionGiven = 0;
  uint8_t UserMinorVersionGiven = 0;
  uint8_t CommitIntervalGiven = 0;
  int32_t TopCount = -1;
  uint8_t IfExists = 0;
  uint8_t IfNotExists = 0;
  std::vector<std::string> StopWords;
  uint8_t StopWordsGiven = 0;
  TCharSet SpaceChars;
  uint8_t SpaceCharsGiven = 0;
  TCharSet IncludeChars;
  uint8_t IncludeCharsGiven = 0;
  uint8_t SingleStar = 0;
  std::unique_ptr<std::vector<std::string>> TransactionTables;  // made on first use
  uint16_t FieldDefinitionCount = 0;
  std::vector<TDefinitionRecord> FieldDefinitions;  // as far as used, at most 1024
  uint8_t LastIndexSlot = 0;
  std::vector<TDefinitionRecord> IndexDefinitions;  // as far as used, at most 32
  std::string Text;  // the statement's source text
  uint8_t IdentityQuery = 0;
  uint8_t TableChange = 0;
  // Flags of the result columns, set by PrepareSelectColumns and
  // FindOrderIndex.
  uint8_t ReadsBlobs = 0;
  uint8_t HasAggregateColumns = 0;
  uint8_t HasPlainColumns = 0;
  uint8_t OrderByIndexed = 0;
  uint8_t OrderByExpression = 0;
  uint8_t SingleRowShortcut = 0;
  uint16_t IntersectMarkField = 0;  // the result table's INTERSECT mark, 0: none

  // Where the statement's text starts in the parser's text (kept by the
  // parser; not part of the block's documented layout).
  size_t TextStart = 0;
  // Set by preparation when a column reference of this block, or of a
  // block nested in it, names a column of an enclosing block: the block's
  // rows depend on the enclosing row (not part of the documented layout).
  uint8_t ReadsOuterColumns = 0;

 private:
  bool ReRoot(TSourceTable& target, bool conditioned_only);
  void MoveToScan(TExpToken* part);
  bool PlaceJoinComparison(TExpToken& comparison);
  // The top of the tree of conditioned joins `table` hangs in.
  TSourceTable* ConditionedTop(TSourceTable& table) const;
  // Whether an outer join lies on the way from `table` up to that top.
  bool UnderOuterJoin(const TSourceTable& table) const;
  // Makes `right` (else `left`, then `turned`) the top of its tree of
  // conditioned joins so that it can hang from the other; false, changing
  // nothing, when both lie in one tree or neither can be re-rooted.
  bool JoinConditionedTrees(TSourceTable& left, TSourceTable& right, bool& turned);
  bool SplitPart(TExpToken*& slot, uint32_t depth);
};

}  // namespace engine
