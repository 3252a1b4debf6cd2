// The node objects of a query block: one per select item, target column,
// value, column definition, index definition, index column, ORDER BY and
// GROUP BY item, and JOIN ... ON clause. The parser makes and fills them;
// preparation completes their types and numbers.
//
// Ownership: each node belongs to one list of its owner (the block, or for
// index columns their index definition) and owns the expression trees it
// holds. Names and texts hold at most 255 characters (short_text.h).
// Field order follows the stored forms these nodes are turned into.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/exp_token.h"
#include "engine/foundation/core/data_engine.h"

namespace engine {

class TDataQuery;
class TSourceTable;

// Aggregate kinds of a result column; 7 is unused.
inline constexpr uint8_t kAggregateNone = 0;
inline constexpr uint8_t kAggregateSum = 1;
inline constexpr uint8_t kAggregateRunSum = 2;
inline constexpr uint8_t kAggregateMin = 3;
inline constexpr uint8_t kAggregateMax = 4;
inline constexpr uint8_t kAggregateAvg = 5;
inline constexpr uint8_t kAggregateStdDev = 6;
inline constexpr uint8_t kAggregateCount = 8;

// Join types of TJoinExpression and TJoin.
inline constexpr uint8_t kJoinCartesian = 0;
inline constexpr uint8_t kJoinInner = 1;
inline constexpr uint8_t kJoinLeftOuter = 2;
inline constexpr uint8_t kJoinRightOuter = 3;

// Index compression of TCreateIndex.
inline constexpr uint8_t kCompressNone = 0;
inline constexpr uint8_t kCompressDupByte = 1;
inline constexpr uint8_t kCompressTrailByte = 2;
inline constexpr uint8_t kCompressFull = 3;

// One column of a SELECT's result: a select item, or a hidden column that
// holds one aggregate call of an expression over aggregates.
class TResultField {
 public:
  explicit TResultField(TDataQuery* owner) : Owner(owner) {}
  ~TResultField();
  TResultField(const TResultField&) = delete;
  TResultField& operator=(const TResultField&) = delete;

  TDataQuery* Owner;
  TSourceTable* SourceTable = nullptr;
  std::string ColumnName;
  uint16_t FieldNumber = 0;
  std::string TableName;
  TFieldDataType SourceDataType = 0;
  TFieldSubType SourceSubType = 0;
  uint16_t SourceSize = 0;
  uint16_t SourceScale = 0;
  std::string DisplayName;
  uint8_t DisplayNameIsDefault = 1;
  uint16_t ResultColumnNumber = 0;
  TFieldDataType ResultDataType = 0;
  TFieldSubType ResultSubType = 0;
  uint16_t ResultSize = 0;
  uint16_t ResultScale = 0;
  uint8_t Computed = 0;
  uint8_t AggregateKind = kAggregateNone;
  uint8_t Hidden = 0;
  uint8_t ExpressionOverAggregates = 0;
  std::string ItemText;
  TExpToken* Expression = nullptr;  // owned
  TExpToken* Alias = nullptr;       // owned
  // Result-table fields of the hidden companions of AVG (count) and
  // STDDEV (count and sum); 0: none.
  uint16_t CompanionCount = 0;
  uint16_t CompanionSum = 0;
};

// A target column of INSERT or UPDATE; the column "*" stands for every
// column of the target table.
class TUpdateField {
 public:
  explicit TUpdateField(TDataQuery* owner) : Owner(owner) {}
  ~TUpdateField();
  TUpdateField(const TUpdateField&) = delete;
  TUpdateField& operator=(const TUpdateField&) = delete;

  TDataQuery* Owner;
  TSourceTable* SourceTable = nullptr;
  std::string ColumnName;
  uint16_t FieldNumber = 0;
  std::string TableName;
  TFieldDataType DataType = 0;
  TFieldSubType SubType = 0;
  uint16_t Size = 0;
  uint16_t Scale = 0;
  std::string ItemText;
  TExpToken* ColumnNode = nullptr;  // owned; null for the "*" target
};

// A value of VALUES or of UPDATE's SET.
class TUpdateValue {
 public:
  explicit TUpdateValue(TDataQuery* owner) : Owner(owner) {}
  ~TUpdateValue();
  TUpdateValue(const TUpdateValue&) = delete;
  TUpdateValue& operator=(const TUpdateValue&) = delete;

  TDataQuery* Owner;
  std::string ItemText;
  TExpToken* Value = nullptr;  // owned
};

// A column definition of CREATE TABLE, or a column action of ALTER TABLE.
// Size is the declared length (strings without the terminator's position);
// the minimum, maximum and default are kept as text: a sign, if any, and
// the value token's text.
class TCreateField {
 public:
  explicit TCreateField(TDataQuery* owner) : Owner(owner) {}
  ~TCreateField();
  TCreateField(const TCreateField&) = delete;
  TCreateField& operator=(const TCreateField&) = delete;

  TDataQuery* Owner;
  std::string ColumnName;
  std::string NewName;
  uint16_t FieldNumber = 0;
  TFieldDataType DataType = 0;
  TFieldSubType SubType = 0;
  uint16_t Size = 0;
  uint16_t Scale = 0;
  std::string Description;
  uint8_t DescriptionGiven = 0;
  uint8_t Required = 0;
  uint8_t RequiredGiven = 0;
  uint8_t CharCase = 0;  // 0 no change, 1 lower, 2 upper
  uint8_t CharCaseGiven = 0;
  uint8_t Compression = 0;
  uint8_t CompressionGiven = 0;
  std::string Minimum;
  uint8_t MinimumGiven = 0;
  std::string Maximum;
  uint8_t MaximumGiven = 0;
  std::string Default;
  uint8_t DefaultGiven = 0;
  uint8_t Add = 0;
  uint8_t Redefine = 0;
  uint8_t Drop = 0;
  uint16_t AtPosition = 0;  // 0: none
  std::string ItemText;
  TExpToken* ColumnNode = nullptr;   // owned; carries the type read
  TExpToken* NewNameNode = nullptr;  // owned
  uint8_t IfExists = 0;
  uint8_t IfNotExists = 0;
};

class TCreateIndex;

// One column of an index definition.
class TCreateIndexField {
 public:
  explicit TCreateIndexField(TCreateIndex* owner) : Owner(owner) {}
  ~TCreateIndexField();
  TCreateIndexField(const TCreateIndexField&) = delete;
  TCreateIndexField& operator=(const TCreateIndexField&) = delete;

  TCreateIndex* Owner;
  std::string ColumnName;
  uint8_t Descending = 0;
  std::string ItemText;
  TExpToken* ColumnNode = nullptr;  // owned
};

// An index definition: CREATE INDEX, a PRIMARY KEY or UNIQUE clause, an
// ALTER TABLE index action, or the full-text index. The primary index has
// an empty name.
class TCreateIndex {
 public:
  explicit TCreateIndex(TDataQuery* owner) : Owner(owner) {}

  TDataQuery* Owner;
  std::string IndexName;
  std::vector<std::unique_ptr<TCreateIndexField>> Columns;
  uint8_t Unique = 0;
  uint8_t CaseInsensitive = 0;
  uint8_t Compression = kCompressNone;
  uint8_t Add = 0;
  uint8_t Redefine = 0;
  uint8_t Drop = 0;
  uint32_t Line = 0;
  uint32_t Column = 0;
};

// An ORDER BY item: a column, or a 1-based position in the select list.
class TOrderByField {
 public:
  explicit TOrderByField(TDataQuery* owner) : Owner(owner) {}
  ~TOrderByField();
  TOrderByField(const TOrderByField&) = delete;
  TOrderByField& operator=(const TOrderByField&) = delete;

  TDataQuery* Owner;
  std::string ColumnName;
  std::string TableName;
  uint16_t Position = 0;  // 0: none
  uint8_t Descending = 0;
  std::string ItemText;
  TExpToken* Expression = nullptr;  // owned
  uint16_t ResultColumn = 0;        // 1-based, bound by preparation
};

// A GROUP BY item: a column, or a 1-based position in the select list.
class TGroupByField {
 public:
  explicit TGroupByField(TDataQuery* owner) : Owner(owner) {}
  ~TGroupByField();
  TGroupByField(const TGroupByField&) = delete;
  TGroupByField& operator=(const TGroupByField&) = delete;

  TDataQuery* Owner;
  std::string ColumnName;
  std::string TableName;
  uint16_t Position = 0;
  std::string ItemText;
  TExpToken* Expression = nullptr;  // owned
  uint16_t ResultColumn = 0;        // 1-based, bound by preparation
};

// A join condition as written (JOIN ... ON) or as found in a WHERE clause,
// before preparation attaches it to its source table.
class TJoinExpression {
 public:
  TJoinExpression(TDataQuery* owner, uint8_t join_type, TSourceTable* joined_table, TExpToken* condition)
      : Owner(owner), JoinType(join_type), JoinedTable(joined_table), Condition(condition) {}
  ~TJoinExpression();
  TJoinExpression(const TJoinExpression&) = delete;
  TJoinExpression& operator=(const TJoinExpression&) = delete;

  TDataQuery* Owner;
  uint8_t JoinType;
  TSourceTable* JoinedTable;
  TExpToken* Condition;  // owned
};

}  // namespace engine
