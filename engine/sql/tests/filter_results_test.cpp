// Conditions turned into cursor filters select the same rows as the same
// conditions tested on every candidate row: each query runs once through
// the optimiser (WHERE filters, join filters, a possibly new driver) and
// once with every condition tested per row, and the joined rows agree.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/prepare/statement_preparation.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tests/prepare_test_support.h"

namespace engine::testing {
namespace {

class FilterResults : public PrepareTest {
 protected:
  void SetUp() override {
    PrepareTest::SetUp();
    MakeJoinTables({"a", "b", "c"});
    // z is NULL now and then; names differ in case only.
    for (int32_t id = 1; id <= 12; ++id) {
      Append("a", id, id % 4, id % 3, id % 5 == 0 ? std::nullopt : std::optional<int32_t>(id % 2),
             id % 2 ? "ab" : "AB");
    }
    for (int32_t id = 1; id <= 6; ++id) {
      Append("b", id, id * 2 % 7, id % 2, id == 3 ? std::nullopt : std::optional<int32_t>(id % 2),
             id == 1 ? "Ab" : "cd");
    }
    for (int32_t id = 1; id <= 3; ++id) Append("c", id, id, id % 2, id, "CD");
  }

  void Append(const std::string& table, int32_t id, int32_t x, int32_t y, std::optional<int32_t> z,
              const std::string& name) {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName(table);
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitNewRecord(record.data());
    cursor.SetFieldData(1, record.data(), &id, false);
    cursor.SetFieldData(2, record.data(), &x, false);
    cursor.SetFieldData(3, record.data(), &y, false);
    cursor.SetFieldData(4, record.data(), z ? &*z : nullptr, !z.has_value());
    char text[21] = {};
    name.copy(text, 20);
    cursor.SetFieldData(5, record.data(), text, false);
    cursor.AppendRecord(record.data());
    cursor.CloseCursor(false);
  }

  // The id of every source per joined row (0 when unmatched), as a
  // multiset. `optimised`: through the optimiser; else every condition is
  // tested per row.
  std::multiset<std::vector<int32_t>> Rows(const std::string& sql, bool optimised) {
    SessionStatement statement(*session_, dir_.path());
    TDataQuery& block = statement.Parse(sql);
    PrepareStatement(block);
    block.PrepareExecution();
    if (optimised) {
      block.OptimizeWhereAndJoins();
    } else {
      for (const auto& source : block.SourceTables) {
        for (const auto& join : source->Joins) join->NoFilter = 1;
      }
    }
    std::vector<TSourceTable*> sources;
    for (const char* name : {"a", "b", "c"}) {
      if (TSourceTable* source = block.FindCorrelation(name)) sources.push_back(source);
    }
    std::multiset<std::vector<int32_t>> rows;
    for (bool row = block.FirstRow(); row; row = block.NextRow()) {
      if (!block.EvaluateScanExpression() || !block.EvaluateRowCondition()) continue;
      std::vector<int32_t> ids;
      for (TSourceTable* source : sources) {
        int32_t id = 0;
        bool null = false;
        if (source->Unmatched == 0) source->Cursor->GetFieldData(1, source->RecordBuffer.data(), null, &id);
        ids.push_back(id);
      }
      rows.insert(ids);
    }
    return rows;
  }
};

TEST_F(FilterResults, FiltersSelectTheRowsThePerRowTestSelects) {
  const char* const queries[] = {
      "SELECT a.id, b.id FROM a JOIN b ON a.x < b.y",
      "SELECT a.id, b.id FROM a JOIN b ON a.x > b.x",
      "SELECT a.id, b.id FROM a JOIN b ON a.x <= b.id",
      "SELECT a.id, b.id FROM a JOIN b ON a.y >= b.x",
      "SELECT a.id, b.id FROM a JOIN b ON a.x <> b.id",
      "SELECT a.id, b.id FROM a JOIN b ON a.x + 1 = b.id AND a.y < b.y",
      "SELECT a.id, b.id FROM a JOIN b ON b.z = a.z",
      "SELECT a.id, b.id FROM a JOIN b ON b.id = a.x OR b.id = a.y",
      "SELECT a.id, b.id FROM a LEFT OUTER JOIN b ON b.x = a.x",
      "SELECT a.id, b.id FROM a LEFT OUTER JOIN b ON b.x = a.x WHERE b.z IS NULL",
      "SELECT a.id, b.id FROM a LEFT OUTER JOIN b ON b.x = a.x WHERE b.id IS NULL",
      "SELECT a.id, b.id FROM a LEFT OUTER JOIN b ON b.id = a.x WHERE b.y = 0",
      "SELECT a.id, b.id FROM a LEFT OUTER JOIN b ON b.id = a.x AND b.y = 1",
      "SELECT a.id, b.id FROM a LEFT OUTER JOIN b ON b.id = a.x WHERE a.z IS NULL",
      "SELECT a.id, b.id FROM a RIGHT OUTER JOIN b ON b.id = a.x",
      "SELECT a.id, b.id, c.id FROM a LEFT OUTER JOIN b ON b.id = a.x LEFT OUTER JOIN c ON c.id = b.y",
      "SELECT a.id, b.id, c.id FROM a LEFT OUTER JOIN b ON b.id = a.x JOIN c ON c.x = b.id WHERE c.y = 1",
      "SELECT a.id, b.id, c.id FROM a JOIN b ON b.x = a.id JOIN c ON c.id = b.id WHERE a.y = 2 AND c.y = 1",
      "SELECT a.id, b.id, c.id FROM a JOIN b ON b.x = a.id JOIN c ON c.x = a.y WHERE b.name = 'cd'",
      "SELECT a.id, b.id FROM a JOIN b ON b.id = a.x WHERE a.name = 'AB' AND b.y <> 1",
      "SELECT a.id, b.id FROM a JOIN b ON b.id = a.x WHERE UPPER(a.name) = 'AB' AND b.id > 1",
      "SELECT a.id, b.id FROM a JOIN b ON b.id = a.x WHERE LOWER(b.name) = 'cd' AND a.id < 9",
      "SELECT a.id, b.id FROM a JOIN b ON b.id = a.x WHERE a.x = 1 OR b.y = 0",
      "SELECT a.id, b.id FROM a JOIN b ON b.id = a.x WHERE NOT (a.x = 1 AND b.y = 0)",
  };
  for (const char* sql : queries) {
    std::multiset<std::vector<int32_t>> expected;
    try {
      expected = Rows(sql, false);
    } catch (const std::exception& e) {
      ADD_FAILURE() << sql << ": " << e.what();
      continue;
    }
    EXPECT_FALSE(expected.empty()) << sql;
    EXPECT_EQ(Rows(sql, true), expected) << sql;
  }
}

// A DELETE over a LEFT OUTER join: a condition on the outer-joined table
// keeps seeing the unmatched rows (its columns read NULL).
TEST_F(FilterResults, LeftOuterDeletesSeeUnmatchedRows) {
  struct Case {
    const char* sql;
    int rows;
  } cases[] = {
      // a.x is 0 for ids 4, 8, 12: no b.
      {"DELETE FROM a LEFT OUTER JOIN b ON b.id = a.x WHERE b.id IS NULL", 3},
      // b.y is 0 for b 2: a.x = 2 for ids 2, 6, 10.
      {"DELETE FROM a LEFT OUTER JOIN b ON b.id = a.x WHERE b.y = 0", 3},
      {"DELETE FROM a LEFT OUTER JOIN b ON b.id = a.x WHERE b.z IS NULL", 6},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    TQueryStatement statement(*directory_);
    statement.Prepare(c.sql);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
    EXPECT_EQ(statement.RowsAffected(), c.rows) << c.sql;
  }
}

}  // namespace
}  // namespace engine::testing
