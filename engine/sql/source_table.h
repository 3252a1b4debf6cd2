// `TSourceTable`: one table of a block's FROM, JOIN, INSERT INTO, UPDATE or
// DELETE, or a table named in LASTAUTOINC or IDENT_CURRENT; and `TJoin`,
// one join leaving a source table.
//
// This file holds what parsing fills: the block, the 1-based position, the
// database, table and correlation names (at most 255 characters each), the
// exclusive flag, the position of the name in the text, the joins and the
// residual condition. Preparation opens the table: its directory (one use
// of the session's directory, released again by Close), its cursor (owned)
// and a record buffer of the cursor's record size.
//
// Joins. A source owns the joins that leave it. AddJoin merges a condition
// into an existing join to the same table of the same type (or a cartesian
// one, which then takes the new type) with AND, so a table holds at most
// one join per joined table and type.
//
// Names. SetTableName splits a name that carries a path ("C:\DB\Orders",
// "DB\orders.dat", "/srv/db/orders") into the database (the path without
// trailing backslashes) and the table name (the last component without the
// table file extension); a bare name keeps the owner's default database.
// The correlation name defaults to the table name and is fixed once
// SetCorrelationName has been called. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_context.h"
#include "engine/expressions/expression_tree.h"

namespace engine {

class TDataCursor;
class TDataDirectory;
class TDataQuery;
class TFilter;
class TSourceTable;

class TJoin {
 public:
  // Takes ownership of `condition` (may be null: a cartesian join).
  TJoin(TSourceTable* owner, TSourceTable* joined_table, TExpToken* condition, uint8_t join_type);
  ~TJoin();
  TJoin(const TJoin&) = delete;
  TJoin& operator=(const TJoin&) = delete;

  TSourceTable* Owner;  // the table the join starts from
  uint8_t JoinType;     // 0 cartesian, 1 inner, 2 left outer, 3 right outer
  TSourceTable* JoinedTable;
  TExpToken* Condition;      // owned
  TJoin* Further = nullptr;  // the optimiser's link; never owned

  // --- The join filter on the joined table's cursor (join_filters.cpp) ---------------
  // The condition becomes a filter on JoinedTable's cursor whose value
  // nodes (constants computed from the current rows of the tables before
  // it) are computed again whenever the joined table is positioned. While
  // the filter is present the condition is not tested per row.
  // Builds the filter the first time (writing its plan lines once per
  // execution when plan text is requested), else recomputes its values.
  // A condition holding a sub-query gets no filter: it is tested per row.
  void ApplyJoinFilter();
  // Drops the filter from the joined table's cursor and forgets the plan
  // flag and the value nodes. Never throws.
  void ResetFilter() noexcept;
  // A new folded filter expression for the current rows of the earlier
  // tables (the caller frees it); null when the condition cannot be one.
  TExpToken* BuildFilterExpression();
  // Moves each AND-ed part of the condition that involves only one table
  // into the joined table's residual condition and, for an inner join,
  // each AND-ed part that mixes tables other than by comparing two columns
  // into the owner block's WHERE clause.
  void DistributeCondition();
  // Whether the condition, or a condition of a join of the joined table
  // (at any depth), reads a column of `table`.
  bool DependsOnTable(const TSourceTable* table) const;

  TFilter* Filter = nullptr;  // on JoinedTable's cursor; null: none
  uint8_t OptimizeLevel = 0;  // of the condition as a filter: 0, 1 or 2
  uint8_t PlanWritten = 0;    // its plan lines were written this execution
  // The condition with value nodes in place of what the earlier tables
  // give; each value node with the expression it is computed from.
  std::unique_ptr<TExpToken, TExpressionDeleter> FilterTemplate;
  struct TValueNode {
    TExpToken* Node;  // in FilterTemplate
    std::unique_ptr<TExpToken, TExpressionDeleter> Source;
  };
  std::vector<TValueNode> ValueNodes;
  uint8_t NoFilter = 0;  // the condition cannot be a filter
};

class TDataSession;

// One use of the directory of `database_name` in the session: the
// in-memory database by its name, anything else as a path. A session
// serving a remote client with a directory hook resolves the name (outer
// backslashes trimmed) through the hook and stores the rights hook's
// answer in the directory's Rights.
TDataDirectory& OpenDatabaseDirectory(TDataSession& session, std::string_view database_name);

// Whether `directory` is one the session still holds (compared by address
// only: a directory the session freed is never dereferenced).
bool SessionHoldsDirectory(const TDataSession* session, const TDataDirectory* directory);

class TSourceTable : public TColumnSource {
 public:
  explicit TSourceTable(TDataQuery* query);
  ~TSourceTable() override;
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  void SetTableName(std::string_view name);
  void SetCorrelationName(std::string_view name);

  // Opens the directory of DatabaseName in the statement's session and a
  // cursor on the table: read-only unless `writable`, exclusive as the
  // source's flag, in natural order. When the session serves a remote
  // client its right-check hook is asked for the read right (0). Raises
  // the engine's open errors (or the hook's refusal) and then holds nothing.
  void Open(bool writable);
  // Frees the residual condition, the joins, the record buffer, the cursor
  // and the directory use; the names and position stay. Never throws.
  void Close() noexcept;
  bool IsOpen() const { return Cursor != nullptr; }
  // A zeroed buffer of the cursor's record size (the cursor is open).
  void AllocateRecordBuffer();
  void FreeRecordBuffer();
  // The 1-based field number of `name` in the cursor (0: none), and the
  // name of field `number`.
  uint16_t FindField(std::string_view name) const;
  std::string GetField(uint16_t number) const;

  // Takes ownership of `condition` (null for a cartesian join).
  void AddJoin(uint8_t join_type, TExpToken* condition, TSourceTable* joined_table);
  // ANDs `condition` (owned from now on) to the residual condition.
  void AddResidualCondition(TExpToken* condition);
  // The join from this table to `joined_table` of `join_type`; null: none.
  TJoin* FindJoin(const TSourceTable* joined_table, uint8_t join_type) const;
  bool HasJoin(const TSourceTable* joined_table, uint8_t join_type) const {
    return FindJoin(joined_table, join_type) != nullptr;
  }
  // Whether `table` hangs from this one through its joins (only those
  // with a condition when `conditioned_only`), at any depth.
  bool Reaches(const TSourceTable* table, bool conditioned_only = false) const;

  std::string_view TableName() const override { return table_name_; }
  // The last autoincrement value the open table handed out; 0 while closed.
  int32_t GetLastAutoIncValue() override;
  const std::string& DatabaseName() const { return database_name_; }
  const std::string& CorrelationName() const { return correlation_name_; }
  bool CorrelationNameGiven() const { return correlation_given_; }

  TDataQuery* Query;
  uint32_t Position = 0;  // 1-based place in the block's sources
  uint8_t Exclusive = 0;
  // Where the table's name stands in the statement text.
  uint32_t Line = 0;
  uint32_t Column = 0;
  std::vector<std::unique_ptr<TJoin>> Joins;
  TExpToken* ResidualCondition = nullptr;  // owned
  TDataDirectory* Directory = nullptr;     // one use of the session's directory while open
  std::unique_ptr<TDataCursor> Cursor;
  std::vector<uint8_t> RecordBuffer;
  uint8_t BeginOfTable = 0;
  uint8_t EndOfTable = 0;
  // Set by the row loops: the join that leads to this table (null for the
  // driver), and whether the current combination has no row of this table
  // (an unmatched LEFT OUTER join: its columns read NULL).
  TJoin* IncomingJoin = nullptr;
  uint8_t Unmatched = 0;
  // Counts the records the row loops stood this table on: a change tells
  // a step to a record (the same one again included) from a step of the
  // tables joined below it.
  uint64_t RecordsVisited = 0;
  // Parts of the block's scan expression and row condition tested on each
  // record this table steps to (nodes inside those trees; set by
  // TDataQuery::PlaceRowConditions).
  std::vector<TExpToken*> LevelConditions;
  // Whether the incoming join or the placed conditions of this table or of
  // a table below it read a table of an earlier join of its owner.
  uint8_t ReadsEarlierJoins = 0;

 private:
  std::string database_name_;
  std::string table_name_;
  std::string correlation_name_;
  bool correlation_given_ = false;
};

}  // namespace engine
