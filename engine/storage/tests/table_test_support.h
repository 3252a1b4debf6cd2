// Shared set-up of the table and transaction tests: a directory on disk in a
// started engine, a small table layout, and record helpers that do what a
// cursor does to add, read and change a record.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/tests/storage_test_support.h"
#include "engine/storage/tests/table_files_fixture.h"
#include "platform/file.h"
#include "platform/testing/child_process.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/temp_dir.h"

namespace engine::testing {

// Name (string 20), Count (integer) and, with `blob`, Notes (memo), laid
// out from offset 25.
inline std::vector<TFieldDefinition> TableFields(bool blob) {
  std::vector<TFieldDefinition> fields = {Field("Name", 1, 20), Field("Count", 6)};
  if (blob) fields.push_back(Field("Notes", 3, 0, 22));
  return LaidOut(std::move(fields));
}

inline TTableIndexes DefaultIndexes() {
  TTableIndexes indexes;
  indexes.Places[kPrimaryIndex] = TIndexDefinition::DefaultPrimary();
  indexes.Places[kTextIndex] = TIndexDefinition::TextIndex();
  return indexes;
}

// Creates `name` in `directory` and closes it again.
inline void MakeTable(TDataDirectory& directory, const std::string& name, bool blob = false,
                      const TTableProperties& properties = {}) {
  TDataTable& table = directory.CreateTable(name, false, TableFields(blob), DefaultIndexes(), properties);
  directory.CloseTable(&table, false, false, false, false);
}

// Where the Count field's data lies in a record of TableFields: Name takes
// 25..46 (presence byte and 21 bytes), Count's presence byte is 47.
inline constexpr size_t kCountData = 48;

// Appends a record whose Count is `count`, as a cursor does; the caller
// holds what locks it needs and writes the changes.
inline uint32_t AppendRecord(TDataTable& table, int32_t count) {
  const uint32_t number = table.GetFreeRecord();
  TRecord* record = nullptr;
  EXPECT_TRUE(table.GetRecordBuffer(nullptr, static_cast<int32_t>(number), false, 0, record));
  if (table.DataFile().GetFreeRecordHead() == number) table.SetFreeRecordHead(record->GetNextFreeRecord());
  record->SetPhysicalNumber(number);
  record->SetStatus(0);
  record->SetRecordID(table.NextRecordID());
  record->Data()[kCountData - 1] = 1;
  std::memcpy(record->Data() + kCountData, &count, sizeof count);
  record->SetDirty(true);
  table.IncRecordCount();
  table.ReleaseRecordBuffer(record);
  return number;
}

inline int32_t ReadCount(TDataTable& table, uint32_t number, uint32_t* record_id = nullptr) {
  TRecord* record = nullptr;
  EXPECT_TRUE(table.GetRecordBuffer(nullptr, static_cast<int32_t>(number), false, 0, record));
  int32_t count = 0;
  std::memcpy(&count, record->Data() + kCountData, sizeof count);
  if (record_id) *record_id = record->GetRecordID();
  table.ReleaseRecordBuffer(record);
  return count;
}

inline void SetCount(TDataTable& table, uint32_t number, int32_t count) {
  TRecord* record = nullptr;
  EXPECT_TRUE(table.GetRecordBuffer(nullptr, static_cast<int32_t>(number), false, 0, record));
  std::memcpy(record->Data() + kCountData, &count, sizeof count);
  record->SetDirty(true);
  table.ReleaseRecordBuffer(record);
}

// A posted record outside a transaction: write lock, append, write, unlock.
inline uint32_t PostRecord(TDataTable& table, int32_t count) {
  table.WriteLock();
  uint32_t number = 0;
  try {
    number = AppendRecord(table, count);
    table.WriteChanges(false, false, false, false, false);
  } catch (...) {
    table.WriteUnlock();
    throw;
  }
  table.WriteUnlock();
  return number;
}

// A started engine of its own, for a forked child; its table locks in the
// lock file `lock_file` of each folder.
class ChildEngine {
 public:
  explicit ChildEngine(const char* lock_file = "duveze.lck") : engine_(std::make_unique<TDataEngine>()) {
    UseDataSessions(*engine_);
    UseQuickLocks(*engine_);
    engine_->Startup(lock_file);
    SetDataEngine(engine_.get());
  }
  TDataEngine& operator*() { return *engine_; }
  TDataEngine* operator->() { return engine_.get(); }

 private:
  std::unique_ptr<TDataEngine> engine_;
};

// How a child process running an operation under a death fault ended.
enum DeathRun { kDiedAtTheCall = 0, kRanThrough = 1, kRaised = 2 };

// A child process with an engine of its own opens the directory "Halcrest"
// at `dir`, arms a death just before the k-th file call of the kinds in
// `ops` (platform/testing/fault_file_system.h) and runs `operation`: it dies
// there, runs through without reaching that call, or raises. Any other exit
// code means the child ended some other way (a signal: 128 + its number).
inline int RunDyingAtCall(const std::string& dir, unsigned ops, int k,
                          const std::function<void(TDataDirectory&)>& operation) {
  platform::testing::Child child([&](platform::testing::Child&) {
    ChildEngine engine;
    platform::testing::FaultFileSystem dying;
    try {
      TDataDirectory& directory = engine->AddSession().OpenDirectory("Halcrest", dir, false, false, false);
      dying.Arm(platform::testing::Fault::Nth(ops, k).Die());
      operation(directory);
    } catch (...) {
      return static_cast<int>(kRaised);
    }
    return static_cast<int>(kRanThrough);
  });
  return child.Wait();
}

class TableTest : public ::testing::Test {
 protected:
  TDataDirectory& Open(TDataSession& session, bool keep_tables_open = false) {
    return session.OpenDirectory("Halcrest", dir_.path(), keep_tables_open, false, false);
  }
  std::string PathOf(const std::string& file) const { return dir_ / file; }

  StartedEngine engine_;
  platform::testing::TempDir dir_;
};

}  // namespace engine::testing
