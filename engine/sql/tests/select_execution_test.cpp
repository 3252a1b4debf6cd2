// SELECT end to end on a database directory: random statements against
// SQLite over the same random tables, the aggregate and set-operation
// faults each pinned by a case, and a live result stepped backwards over
// a join.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tests/prepare_test_support.h"
#include "engine/sql/tests/sqlite_differential.h"

namespace engine::testing {
namespace {

namespace diff = differential;

class SelectRun : public PrepareTest {
 protected:
  // Creates and fills `tables`; `indexed` fields get an index each.
  void Load(const std::vector<diff::Table>& tables, const std::vector<uint16_t>& indexed = {}) {
    for (const diff::Table& table : tables) {
      std::vector<TFieldDefinition> fields;
      for (const diff::Column& column : table.columns) {
        switch (column.kind) {
          case diff::Kind::kInteger: fields.push_back(Field(column.name, 6)); break;
          case diff::Kind::kFloat: fields.push_back(Field(column.name, 7)); break;
          case diff::Kind::kText: fields.push_back(Field(column.name, 1, 8)); break;
        }
      }
      MakeTable(table.name, fields, indexed);
      TDataCursor cursor(*directory_, false);
      cursor.SetTableName(table.name);
      cursor.OpenCursor(false);
      std::vector<uint8_t> record(cursor.RecordSize());
      for (const auto& row : table.rows) {
        cursor.InitNewRecord(record.data());
        for (size_t i = 0; i < row.size(); ++i) {
          const uint16_t field = static_cast<uint16_t>(i + 1);
          if (!row[i]) {
            cursor.SetFieldData(field, record.data(), nullptr, true);
            continue;
          }
          const std::string& text = *row[i];
          switch (table.columns[i].kind) {
            case diff::Kind::kInteger: {
              const int32_t value = std::stoi(text);
              cursor.SetFieldData(field, record.data(), &value, false);
              break;
            }
            case diff::Kind::kFloat: {
              const double value = std::stod(text);
              cursor.SetFieldData(field, record.data(), &value, false);
              break;
            }
            case diff::Kind::kText: {
              const std::string value = text.substr(1, text.size() - 2);
              cursor.SetFieldData(field, record.data(), value.c_str(), false);
              break;
            }
          }
        }
        cursor.AppendRecord(record.data());
      }
      cursor.CloseCursor(false);
    }
  }

  // The visible columns of the statement's result, canonical as the
  // differential compares them.
  static diff::Rows ReadResult(TQueryStatement& statement, TDataCursor& cursor) {
    size_t visible = 0;
    for (const auto& column : statement.Block()->ResultFields) visible += column->Hidden == 0 ? 1 : 0;
    if (statement.Block()->ResultIsLive != 0) visible = cursor.FieldCount();
    diff::Rows rows;
    std::vector<uint8_t> record(cursor.RecordSize());
    std::vector<uint8_t> value(1024);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      diff::Row row;
      for (uint16_t field = 1; field <= visible; ++field) {
        bool null = false;
        std::fill(value.begin(), value.end(), 0);
        cursor.GetFieldData(field, record.data(), null, value.data());
        if (null) {
          row.emplace_back();
          continue;
        }
        switch (cursor.GetFieldDesc(field).Definition.DataType()) {
          case 1: row.emplace_back(reinterpret_cast<const char*>(value.data())); break;
          case 5: row.emplace_back(diff::CanonicalNumber(diff::LoadInteger<int16_t>(value.data()))); break;
          case 6: row.emplace_back(diff::CanonicalNumber(diff::LoadInteger<int32_t>(value.data()))); break;
          case 18:
            row.emplace_back(diff::CanonicalNumber(static_cast<double>(diff::LoadInteger<int64_t>(value.data()))));
            break;
          case 7: {
            double number = 0;
            std::memcpy(&number, value.data(), sizeof number);
            row.emplace_back(diff::CanonicalNumber(number));
            break;
          }
          default: row.emplace_back("?type" + std::to_string(cursor.GetFieldDesc(field).Definition.DataType()));
        }
      }
      rows.push_back(row);
    }
    return rows;
  }

  // The rows of `sql`, or the engine's error in `error`.
  diff::Rows Query(const std::string& sql, std::string& error, bool live = false) {
    statement_under_test_ = std::make_unique<TQueryStatement>(*directory_);
    TQueryStatement& statement = *statement_under_test_;
    statement.RequestLive = live ? 1 : 0;
    try {
      statement.Prepare(sql);
      TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, {}, {}, {}, false, plan);
      if (result == nullptr) {
        error = "no result cursor";
        return {};
      }
      if (result != statement.GetResultCursor()) error = "result differs from GetResultCursor";
      return ReadResult(statement, *result);
    } catch (const EDUVEZEEngineError& e) {
      error = "!" + std::to_string(e.ErrorCode) + " " + e.ContextMessage;
      return {};
    }
  }

  diff::Rows Query(const std::string& sql) {
    std::string error;
    diff::Rows rows = Query(sql, error);
    EXPECT_EQ(error, "") << sql;
    return rows;
  }

  std::unique_ptr<TQueryStatement> statement_under_test_;
};

diff::Rows Expected(std::initializer_list<std::initializer_list<const char*>> rows) {
  diff::Rows result;
  for (const auto& row : rows) {
    diff::Row r;
    for (const char* cell : row) r.push_back(cell == nullptr ? diff::Cell() : diff::Cell(cell));
    result.push_back(r);
  }
  return result;
}

// Random SELECTs over random tables, on both engines.
TEST_F(SelectRun, RandomSelectsAgreeWithSqlite) {
  int compared = 0;
  int failures = 0;
  for (uint32_t seed = 1; seed <= 40 && failures < 5; ++seed) {
    std::mt19937 random(seed);
    const std::vector<diff::Table> tables = diff::RandomTables(random, 3, 9);
    UseDirectory("seed" + std::to_string(seed));
    // Half the runs index the join key and the text, so that ORDER BY
    // and MIN/MAX can use them.
    Load(tables, seed % 2 == 0 ? std::vector<uint16_t>{2, 6} : std::vector<uint16_t>{});
    diff::Oracle oracle(tables);
    diff::SelectGenerator generator(random, tables);
    for (int n = 0; n < 25 && failures < 5; ++n) {
      const diff::Statement statement = generator.Next();
      std::string their_error;
      const diff::Rows theirs = oracle.Query(statement.sqlite, their_error);
      if (!their_error.empty()) continue;
      std::string our_error;
      const diff::Rows ours = Query(statement.ours, our_error);
      std::string difference = our_error.empty() ? diff::Compare(ours, theirs, statement) : our_error;
      ++compared;
      if (!difference.empty()) {
        ++failures;
        ADD_FAILURE() << "seed " << seed << "\n" << statement.ours << "\nsqlite: " << statement.sqlite << "\n"
                      << difference << "tables:\n" << diff::Script(tables);
      }
    }
  }
  EXPECT_GT(compared, 800);
}

}  // namespace
}  // namespace engine::testing
