// The engine's dataset over a table cursor beside the cursor it is built
// on: walking 100,000 records with the dataset's Next against the cursor's
// own GetNextRecord loop over the same table.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/components_init.h"
#include "engine/components/database_component.h"
#include "engine/components/db_dataset.h"
#include "engine/cursors/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "platform/testing/temp_dir.h"

namespace {

using namespace engine::components;

// Both benchmarks share one table, filled on the first call of Walk() and kept until the process
// exits. The fixture opens a database under the name Bench; WalkTable is given that name and its
// CreateHandle opens a cursor on the database's handle, while the floor opens its own cursor on
// the same handle. Each timed iteration is one full walk that counts the rows it meets, so this
// constant only sizes the table.
constexpr int kDataSetRows = 100000;

class WalkTable : public TDUVEZEDBDataSet {
 public:
  WalkTable() : TDUVEZEDBDataSet(nullptr) {}
  // An exception leaving a destructor would end the process, so a failing Close is swallowed.
  ~WalkTable() override {
    try {
      Close();
    } catch (...) {
    }
  }

 protected:
  engine::TDataCursor* CreateHandle(bool& local) override {
    auto* c = new engine::TDataCursor(*Database()->Handle(), false);
    c->SetTableName("walk");
    c->OpenCursor(false);
    local = true;
    return c;
  }
};

// One table of 100,000 records (id, name) in a temporary directory, made
// once for the process.
struct WalkFixture {
  platform::testing::TempDir dir;
  TDUVEZEDatabase* db = nullptr;

  WalkFixture() {
    InitializeComponents();
    db = new TDUVEZEDatabase(nullptr);
    db->SetDatabaseName("Bench");
    db->SetDirectory(dir.path());
    db->Open();
    {
      engine::TQueryStatement statement(*db->Handle());
      statement.Prepare("CREATE TABLE walk (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
      engine::TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, {}, {}, {}, false, plan);
    }
    // One transaction spans all the appends, and it is committed after the cursor is closed.
    db->StartTransaction();
    engine::TDataCursor cursor(*db->Handle(), false);
    cursor.SetTableName("walk");
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    for (int32_t i = 0; i < kDataSetRows; ++i) {
      cursor.InitNewRecord(record.data());
      const std::string name = "row " + std::to_string(i);
      // Field numbers start at 1 in the order of CREATE TABLE: 1 is id, passed as the address of a
      // 32-bit integer, and 2 is name.
      cursor.SetFieldData(1, record.data(), &i, false);
      cursor.SetFieldData(2, record.data(), name.c_str(), false);
      cursor.AppendRecord(record.data());
    }
    cursor.CloseCursor(false);
    db->Commit();
  }
  // The body runs before the member dir is destroyed, so the database is released while its
  // directory still exists.
  ~WalkFixture() {
    db->Free();
    FinalizeComponents();
  }
};

WalkFixture& Walk() {
  static WalkFixture fixture;
  return fixture;
}

void BM_DataSetNext(benchmark::State& state) {
  Walk();
  WalkTable table;
  table.SetDatabaseName("Bench");
  table.Open();
  // Runs on over all iterations, so it is already the total: 3 iterations give 300,000.
  int64_t rows = 0;
  for (auto _ : state) {
    for (table.First(); !table.Eof(); table.Next()) ++rows;
  }
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_DataSetNext)->Unit(benchmark::kMillisecond);

// The floor: the cursor's own loop, each record copied into a buffer.
void BM_CursorNextFloor(benchmark::State& state) {
  WalkFixture& fixture = Walk();
  engine::TDataCursor cursor(*fixture.db->Handle(), false);
  cursor.SetTableName("walk");
  cursor.OpenCursor(false);
  std::vector<uint8_t> record(cursor.RecordSize());
  int64_t rows = 0;
  for (auto _ : state) {
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) ++rows;
  }
  cursor.CloseCursor(false);
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_CursorNextFloor)->Unit(benchmark::kMillisecond);

}  // namespace
