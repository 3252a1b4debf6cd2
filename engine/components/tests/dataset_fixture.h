// A table dataset over a database component in a temporary directory: the
// dataset classes tested through a plain table cursor.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/components/database_component.h"
#include "engine/components/db_dataset.h"
#include "engine/components/tests/components_fixture.h"
#include "engine/cursors/data_cursor.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/sql/query_statement.h"
#include "platform/testing/temp_dir.h"

namespace engine::components::testing {

// A dataset over one table, in the order of IndexName ("" the primary).
class TestTable : public TDUVEZEDBDataSet {
  QVD_CLASS(TestTable, TDUVEZEDBDataSet)

 public:
  explicit TestTable(platform::classlib::TComponent* owner) : TDUVEZEDBDataSet(owner) {}
  ~TestTable() override {
    try {
      Close();
    } catch (...) {
    }
  }
  std::string TableName;
  std::string IndexName;

 protected:
  engine::TDataCursor* CreateHandle(bool& local) override {
    auto* c = new engine::TDataCursor(*Database()->Handle(), false);
    try {
      c->SetTableName(TableName);
      c->OpenCursor(false);
      if (!IndexName.empty()) c->SetIndexName(IndexName);
    } catch (...) {
      delete c;
      throw;
    }
    local = true;
    return c;
  }
};

class DataSetTest : public ComponentsTest {
 protected:
  void SetUp() override {
    ComponentsTest::SetUp();
    db_ = new TDUVEZEDatabase(nullptr);
    db_->SetDatabaseName("TestDB");
    db_->SetDirectory(dir_.path());
    db_->Open();
  }
  void TearDown() override {
    db_->Free();
    ComponentsTest::TearDown();
  }
  // Runs one statement in the test database; the rows it affected.
  int Sql(const std::string& text) {
    engine::TQueryStatement statement(*db_->Handle());
    statement.Prepare(text);
    engine::TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
    return statement.RowsAffected();
  }
  // Appends one record to `table` through a cursor of its own: integer
  // columns take `numbers`, string columns `texts`, in column order; a
  // missing value is NULL.
  void AddRow(const std::string& table, const std::vector<std::optional<int32_t>>& numbers,
              const std::vector<std::optional<std::string>>& texts = {}) {
    engine::TDataCursor cursor(*db_->Handle(), false);
    cursor.SetTableName(table);
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitNewRecord(record.data());
    size_t number = 0, text = 0;
    for (uint16_t field = 1; field <= cursor.FieldCount(); ++field) {
      const uint8_t type = cursor.GetFieldDesc(field).Definition.DataType();
      if (type == 1) {
        const std::optional<std::string> v = text < texts.size() ? texts[text] : std::nullopt;
        ++text;
        cursor.SetFieldData(field, record.data(), v ? v->c_str() : nullptr, !v.has_value());
      } else if (type == 6) {
        const std::optional<int32_t> v = number < numbers.size() ? numbers[number] : std::nullopt;
        ++number;
        cursor.SetFieldData(field, record.data(), v ? &*v : nullptr, !v.has_value());
      }
    }
    cursor.AppendRecord(record.data());
    cursor.CloseCursor(false);
  }
  TestTable* NewTable(const std::string& table, const std::string& index = "") {
    auto* t = new TestTable(nullptr);
    t->SetDatabaseName("TestDB");
    t->TableName = table;
    t->IndexName = index;
    return t;
  }

  platform::testing::TempDir dir_;
  TDUVEZEDatabase* db_ = nullptr;
};

}  // namespace engine::components::testing
