// `TSourceTable`: one table of a block's FROM, JOIN, INSERT INTO, UPDATE or
// DELETE, or a table named in LASTAUTOINC or IDENT_CURRENT; and `TJoin`,
// one join leaving a source table.
//
// This file holds what parsing fills: the block, the 1-based position, the
// database, table and correlation names (at most 255 characters each), the
// exclusive flag, the position of the name in the text, the joins and the
// residual condition. Opening the table, its cursor and record buffer come
// with preparation.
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

namespace engine {

class TDataQuery;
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
};

class TSourceTable : public TColumnSource {
 public:
  explicit TSourceTable(TDataQuery* query);
  ~TSourceTable() override;
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  void SetTableName(std::string_view name);
  void SetCorrelationName(std::string_view name);

  std::string_view TableName() const override { return table_name_; }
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

 private:
  std::string database_name_;
  std::string table_name_;
  std::string correlation_name_;
  bool correlation_given_ = false;
};

}  // namespace engine
