// Preparation of a parsed block: sources opened, columns bound and typed,
// the WHERE clause split into filters, joins and a scan expression, and the
// decision between a live result (the driver's own cursor) and a canned one.
//
// Order of a DELETE (the other data-changing statements follow it):
//   1. open the sources, numbered 1, 2, ... in list order;
//   2. record buffers; the FROM chain; JOIN ... ON conditions verified and
//      attached; redundant joins dropped; RIGHT OUTER joins resolved;
//   3. WHERE verified (source columns, boolean result) and split;
//   4. the join tree tidied, the sources sorted by position;
//   5. the scan expression verified;
//   6. the tables of LASTAUTOINC and IDENT_CURRENT opened.
// WHERE is verified before it is split, so that every column reference
// knows its source when the split looks at it; the verifier's rewrites are
// made once, so verifying a part again later changes nothing.
#include <string>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/btree/key_layout.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/expressions/tree_walkers.h"
#include "engine/expressions/type_set.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/collation.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/storage/data_session.h"
#include "engine/storage/database_files.h"
#include "engine/sql/prepare/statement_preparation.h"
#include "engine/cursors/table_definition.h"

namespace engine {

namespace {

constexpr TTypeSet kBooleanResult{{kSubTypeNone}, {kTypeBoolean}};

// Installs a resolver on the statement's verifier for one scope.
class TResolverScope {
 public:
  TResolverScope(TExpressionVerifier& verifier, TDataQuery* block, TFieldResolver resolver)
      : verifier_(verifier), data_(verifier.ResolverData), resolver_(verifier.Resolver) {
    verifier_.SetFieldResolver(block, resolver);
  }
  ~TResolverScope() { verifier_.SetFieldResolver(data_, resolver_); }
  TResolverScope(const TResolverScope&) = delete;
  TResolverScope& operator=(const TResolverScope&) = delete;

 private:
  TExpressionVerifier& verifier_;
  TQueryBlock* data_;
  TFieldResolver resolver_;
};

void TakeFieldType(TExpToken& node, const TFieldDefinition& field) {
  node.DataType = field.DataType();
  node.SubType = field.SubType();
  node.Scale = field.PhysicalDecimals();
  node.SetValueSize(field.PhysicalSize());
}

}  // namespace

bool ResolveQueryColumn(TQueryBlock* data, TExpToken& node) {
  auto* block = dynamic_cast<TDataQuery*>(data);
  if (block == nullptr) return false;
  if (node.ColumnName.empty()) {
    // The sub-query operand of IN: the sub-query's first result column.
    auto* sub = dynamic_cast<TDataQuery*>(node.Query);
    if (sub == nullptr || sub->ResultFields.empty()) return false;
    const TResultField& first = *sub->ResultFields.front();
    node.DataType = first.ResultDataType;
    node.SubType = first.ResultSubType;
    node.Scale = static_cast<uint8_t>(first.ResultScale);
    node.SetValueSize(first.ResultSize);
    return true;
  }
  // This block's sources first, then those of the enclosing blocks (a
  // correlated reference, constant for each outer row).
  uint32_t depth = 0;
  for (TDataQuery* at = block; at != nullptr && depth <= kMaxVerifyDepth; at = at->ParentBlock, ++depth) {
    TSourceTable* table = nullptr;
    uint16_t field = 0;
    if (!at->FindSourceColumn(node.TableName, node.ColumnName, false, table, field) || field == 0) continue;
    if (table->Cursor == nullptr || field > table->Cursor->FieldCount()) continue;
    TakeFieldType(node, table->Cursor->GetFieldDesc(field).Definition);
    node.FieldNumber = field;
    node.SourceTable = table;
    node.TableName = table->CorrelationName();
    // Every block from this one up to the one that owns the column depends
    // on that block's current row.
    for (TDataQuery* inner = block; inner != at; inner = inner->ParentBlock) inner->ReadsOuterColumns = 1;
    return true;
  }
  return false;
}

void TDataQuery::VerifyJoinCondition(TExpToken* condition) {
  if (condition == nullptr) return;
  TExpressionVerifier& verifier = Owner->Verifier();
  TResolverScope scope(verifier, this, ResolveQueryColumn);
  // Parameter markers are untyped until execution gives them values.
  verifier.Verify(condition, true, true);
  verifier.CheckType(*condition, kBooleanResult, false);
}

// Steps 2 of DELETE and of a canned SELECT: the join tree from the FROM
// chain and the JOIN ... ON conditions.
void TDataQuery::ChainJoins() {
  ChainSources();
  for (const auto& expression : JoinExpressions) VerifyJoinCondition(expression->Condition);
  AttachJoinExpressions();
  RemoveRedundantJoins();
  SetJoinPositions();
  ResolveRightOuterJoins();
}

void TDataQuery::BuildJoins() {
  for (const auto& table : SourceTables) table->AllocateRecordBuffer();
  ChainJoins();
}

void TDataQuery::PrepareChangeSources() {
  OpenSources();
  BuildJoins();
  if (Having != nullptr) {
    Owner->Verifier().RaiseError(Having->Line, Having->Column,
                                 "A GROUP BY clause must exist in order to use the HAVING clause");
  }
  CheckChangeRights();
}

void TDataQuery::PrepareWhereAndJoins() {
  if (Where != nullptr) {
    VerifyJoinCondition(Where);
    SplitWhere();
  }
  TidyJoins();
  SortSourcesByPosition();
  if (ScanExpression != nullptr) VerifyJoinCondition(ScanExpression);
  for (const auto& table : SourceTables) {
    for (const auto& join : table->Joins) {
      if (join->Condition != nullptr) VerifyJoinCondition(join->Condition);
    }
  }
}

void TDataQuery::PrepareDelete() {
  PrepareChangeSources();
  PrepareWhereAndJoins();
  OpenAutoIncSources();
}

bool TDataQuery::CanBeLive() const {
  if (LiveRequest == 0 || !TargetTableName.empty() || Distinct != 0 || JoinsPresent != 0 || SourceTables.size() != 1)
    return false;
  if (GroupByPresent != 0 || HasAggregateColumns != 0 || AggregateExpression != 0 || Having != nullptr) return false;
  if (OrderByPresent != 0 && (OrderByIndexed == 0 || OrderByExpression != 0)) return false;
  if (TopCount >= 0 || !SetMembers.empty() || !SubQueries.empty()) return false;
  for (const auto& field : ResultFields) {
    if (field->Computed != 0 && field->ResultDataType == kTypeBlob) return false;
  }
  if (BlockRole == kBlockRoleTop && ParentBlock == nullptr) return true;
  const TDataQuery* outer = ParentBlock;
  if (outer == nullptr) return false;
  // A block reading the table the outer statement changes must not watch
  // its own changes: it is canned. Tables are compared by identity (the
  // open table object), not by how their names are spelled.
  const TSourceTable* mine = FirstSourceTable();
  const TSourceTable* target = outer->FirstSourceTable();
  const bool same_table = mine != nullptr && target != nullptr && mine->Cursor != nullptr &&
                          target->Cursor != nullptr && mine->Cursor->Table() == target->Cursor->Table();
  const bool outer_changes = outer->StatementKind == kStatementInsert || outer->StatementKind == kStatementUpdate ||
                             outer->StatementKind == kStatementDelete;
  if (BlockRole == kBlockRoleInsertSelect) return !same_table;
  if (BlockRole == kBlockRoleSubQuery) {
    if (ComputedColumns != 0) return false;
    return !(outer_changes && same_table);
  }
  return false;
}

void TDataQuery::PrepareSelect() {
  if (IdentityQuery != 0) {
    // The identity value: one integer column "Identity" in a result table.
    auto column = std::make_unique<TResultField>(this);
    column->DisplayName = "Identity";
    column->ColumnName = "Identity";
    column->Computed = 1;
    column->ResultDataType = kTypeInteger;
    column->ResultSize = 4;
    column->ResultColumnNumber = 1;
    ResultFields.clear();
    ResultFields.push_back(std::move(column));
    ResultIsLive = 0;
    OpenTargetTable();
    CreateResultTable();
    return;
  }
  if (GroupByPresent != 0) Distinct = 0;
  OpenSources();
  for (const auto& table : SourceTables) table->AllocateRecordBuffer();
  PrepareSelectColumns();
  if (GroupByPresent == 0) {
    if (Having != nullptr) {
      Owner->Verifier().RaiseError(Having->Line, Having->Column,
                                   "A GROUP BY clause must exist in order to use the HAVING clause");
    }
    if (HasAggregateColumns != 0 && HasPlainColumns == 0) ImplicitGrouping = 1;
  }
  CheckOrderBy();
  FindOrderIndex();
  if (CanBeLive()) {
    ResultIsLive = 1;
    ResultCursorNotOwned = 1;
    TSourceTable& driver = *FirstSourceTable();
    ResultCursor = driver.Cursor.get();
    if (Where != nullptr) {
      VerifyJoinCondition(Where);
      SplitWhere();
    }
    if (OrderByIndexed != 0 && BlockRole != kBlockRoleSubQuery && SetOperation == kSetNone) {
      driver.Cursor->SelectIndex(OrderingIndex);
    } else {
      driver.Cursor->SelectIndex(kNaturalOrder);
    }
    OpenAutoIncSources();
    if (BlockRole == kBlockRoleTop && ParentBlock == nullptr) SetResultFieldDescs();
    return;
  }
  ResultIsLive = 0;
  ChainJoins();
  PrepareWhereAndJoins();
  CheckGroupBy();
  CheckDistinct();
  PrepareHaving();
  RewriteAggregateExpressions();
  OpenTargetTable();
  CreateResultTable();
  OpenAutoIncSources();
}

void PrepareStatement(TDataQuery& block) {
  // A server's client names files on the server's disk: EXPORT and IMPORT
  // keep them inside the database directory and never name one of the
  // database's own files (a table's, its backups', the lock file, a
  // journal or a commit record): an export would write over them, an
  // import would read a table's raw bytes, which the client may only read
  // through its rights.
  if (block.StatementKind == kStatementExportTable || block.StatementKind == kStatementImportTable) {
    const TDataSession* session = block.GetSession();
    if (session != nullptr && session->ServesRemoteClient()) {
      if (!IsFileInsideDatabase(block.FileName)) {
        block.Owner->RaiseTableError("Invalid file name " + block.FileName + " outside the database directory");
      }
      if (IsDatabaseOwnFile(block.FileName, session->Engine())) {
        block.Owner->RaiseTableError("Invalid file name " + block.FileName + " of the database's own files");
      }
    }
  }
  // The sources are opened before the sub-queries are prepared, so that a
  // sub-query can read a column of the outer row, and tell whether it reads
  // the table a changing statement changes (CanBeLive).
  if (block.StatementKind == kStatementInsert || block.StatementKind == kStatementUpdate ||
      block.StatementKind == kStatementDelete || (block.StatementKind == kStatementSelect && block.IdentityQuery == 0)) {
    block.OpenSources();
  }
  for (const auto& sub : block.SubQueries) PrepareStatement(*sub);
  for (const auto& member : block.SetMembers) PrepareStatement(*member);
  switch (block.StatementKind) {
    case kStatementSelect: block.PrepareSelect(); break;
    case kStatementDelete: block.PrepareDelete(); break;
    case kStatementUpdate: block.PrepareUpdate(); break;
    case kStatementInsert: block.PrepareInsert(); break;
    case kStatementCreateTable: block.PrepareCreateTable(); break;
    case kStatementCreateIndex: block.PrepareCreateIndex(); break;
    case kStatementEmptyTable:
    case kStatementOptimizeTable:
    case kStatementExportTable:
    case kStatementImportTable:
    case kStatementVerifyTable:
    case kStatementRepairTable:
    case kStatementUpgradeTable:
    case kStatementDropTable:
    case kStatementRenameTable:
    case kStatementDropIndex: block.OpenTargetTable(); break;
    case kStatementAlterTable: block.PrepareAlterTable(); break;
    default: break;
  }
  // A server's client defines, maintains, transfers and backs up tables
  // only as far as its rights reach (the hook raises on a refusal, which
  // stops the preparation). The target's cursor is not open yet; BACKUP
  // and RESTORE have none and are asked about the statement's database.
  const TStatementKind kind = block.StatementKind;
  if ((kind >= kStatementCreateTable && kind <= kStatementDropIndex) || kind == kStatementBackup ||
      kind == kStatementRestore) {
    const TDataSession* session = block.GetSession();
    if (session != nullptr && session->ServesRemoteClient()) block.CheckRights(block.ResultCursor);
  }
}

}  // namespace engine
