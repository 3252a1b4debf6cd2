// A database directory on disk for query tests: a connected database
// component "Halcrest" over a temp directory, statements run bare, rows
// appended and read through cursors.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/tests/components_fixture.h"
#include "engine/cursors/data_cursor.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/sql/query_statement.h"
#include "platform/testing/temp_dir.h"

namespace engine::components::testing {

class QueryDatabaseTest : public ComponentsTest {
 protected:
  void SetUp() override {
    ComponentsTest::SetUp();
    // Results kept open (a SELECT left active) are temporary tables of the
    // session: in the test's folder, not the one the tests run in.
    DefaultSession()->SetPrivateDir(dir_.path());
    database_ = new TDUVEZEDatabase(nullptr);
    database_->SetDatabaseName("Halcrest");
    database_->SetDirectory(dir_.path());
    database_->SetConnected(true);
  }
  void TearDown() override {
    database_->Free();
    ComponentsTest::TearDown();
  }

  engine::TDataDirectory& Directory() { return *database_->Handle(); }

  // Runs `sql` as one bare statement; the rows it affected.
  int32_t Bare(const std::string& sql) {
    engine::TQueryStatement statement(Directory());
    statement.Prepare(sql);
    engine::TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
    return statement.RowsAffected();
  }

  // Appends one record of integers (null for kNull) to `table`.
  static constexpr int64_t kNull = INT64_MIN;
  void Append(const std::string& table, const std::vector<int64_t>& values) {
    engine::TDataCursor cursor(Directory(), false);
    cursor.SetTableName(table);
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitNewRecord(record.data());
    for (uint16_t field = 1; field <= cursor.FieldCount() && field <= values.size(); ++field) {
      const int32_t v = static_cast<int32_t>(values[field - 1]);
      cursor.SetFieldData(field, record.data(), values[field - 1] == kNull ? nullptr : &v, values[field - 1] == kNull);
    }
    cursor.AppendRecord(record.data());
    cursor.CloseCursor(false);
  }

  // The first integer field of every record of `table`, sorted.
  std::vector<int32_t> Column(const std::string& table) {
    engine::TDataCursor cursor(Directory(), false);
    cursor.SetTableName(table);
    cursor.ReadOnly = true;
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    std::vector<int32_t> values;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      bool null = false;
      int32_t v = 0;
      cursor.GetFieldData(1, record.data(), null, &v);
      values.push_back(null ? -1 : v);
    }
    cursor.CloseCursor(false);
    std::sort(values.begin(), values.end());
    return values;
  }

  platform::testing::TempDir dir_;
  TDUVEZEDatabase* database_ = nullptr;
};

}  // namespace engine::components::testing
