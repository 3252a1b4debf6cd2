// Triggers and record errors reaching the engine component's events
// through a table dataset's changes.
#include <memory>
#include <string>
#include <vector>

#include "engine/components/engine_component.h"
#include "engine/components/record_dataset.h"
#include "engine/components/tests/dataset_fixture.h"

namespace engine::components::testing {
namespace {

namespace cl = platform::classlib;

// Fixture with table g, whose key is id and which starts with the single record 1:one, and ds_
// open on it. The tests hang handlers on the engine component and set them back to nullptr at
// their end, since the handlers capture the test's local variables by reference.
class TriggerTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    Sql("CREATE TABLE g (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
    AddRow("g", {1}, {"one"});
    ds_ = NewTable("g");
    ds_->Open();
  }
  void TearDown() override {
    ds_->Free();
    DataSetTest::TearDown();
  }
  // id:name of every stored record, in key order, read afresh.
  std::vector<std::string> Stored() {
    // A second table component does the reading, so the rows come from the table and not from what
    // ds_ holds in its own buffers.
    TestTable* t = NewTable("g");
    t->Open();
    std::vector<std::string> rows;
    for (; !t->Eof(); t->Next())
      rows.push_back(std::to_string(t->FieldByName("id")->AsInteger()) + ":" + t->FieldByName("name")->AsString());
    t->Free();
    return rows;
  }
  // When Post raises, the new record stays pending in ds_, and the caller has to Cancel it before
  // going on.
  void AppendRow(int id, const std::string& name) {
    ds_->Append();
    ds_->FieldByName("id")->SetAsInteger(id);
    ds_->FieldByName("name")->SetAsString(name);
    ds_->Post();
  }
  TestTable* ds_ = nullptr;
};

// Follows one record through insert, update and delete. The before-insert handler adds "!" to the
// name, so the after-insert handler, ds_ and the later events must see what was stored, not what
// the caller typed.
TEST_F(TriggerTest, ABeforeTriggerChangeIsStoredAndEventsComeInOrder) {
  std::vector<std::string> log;
  TDUVEZEEngine* engine_component = EngineComponent();
  // Builds a handler that logs event, table, current name, session and database. It keeps the bare
  // pointer what, which works because the callers pass string literals.
  auto note = [&](const char* what) {
    return [&log, what](cl::TObject*, TDUVEZESession* session, TDUVEZEDatabase* database, const std::string& table,
                        TDUVEZERecord* record) {
      log.push_back(std::string(what) + " " + table + " " + record->FieldByName("name")->AsString() +
                    (session == DefaultSession() ? " default" : " other") +
                    (database != nullptr && database->Handle() != nullptr ? " db" : " nodb"));
    };
  };
  engine_component->BeforeInsertTrigger = [&](cl::TObject* s, TDUVEZESession* session, TDUVEZEDatabase* database,
                                               const std::string& table, TDUVEZERecord* record) {
    // Logged before the name is changed, so the entry reads "two" while the after-insert entry
    // reads "two!".
    note("before-insert")(s, session, database, table, record);
    // The state is dsEdit even though ds_ is inserting: the handler gets the cursor's own record
    // object, which the dispatch puts in edit state over the buffer about to be stored.
    EXPECT_EQ(record->DataSet()->State(), cl::dsEdit);
    record->FieldByName("name")->SetAsString(record->FieldByName("name")->AsString() + "!");
  };
  engine_component->AfterInsertTrigger = [&](cl::TObject* s, TDUVEZESession* session, TDUVEZEDatabase* database,
                                              const std::string& table, TDUVEZERecord* record) {
    note("after-insert")(s, session, database, table, record);
    // One record in browse state: next and prior leave it at either end.
    TDUVEZERecordDataSet* one = record->DataSet();
    EXPECT_EQ(one->State(), cl::dsBrowse);
    EXPECT_EQ(one->RecordCount(), 1);
    EXPECT_EQ(one->MoveBy(1), 0);
    EXPECT_TRUE(one->Eof());
    EXPECT_EQ(one->MoveBy(-1), 0);
    EXPECT_TRUE(one->Bof());
    EXPECT_EQ(one->FieldByName("id")->AsInteger(), 2);
  };
  engine_component->BeforeUpdateTrigger = note("before-update");
  engine_component->AfterDeleteTrigger = note("after-delete");
  AppendRow(2, "two");
  // The change made by the trigger has to reach the caller's dataset too, not just the table.
  EXPECT_EQ(ds_->FieldByName("name")->AsString(), "two!");
  ds_->Edit();
  ds_->FieldByName("name")->SetAsString("TWO");
  ds_->Post();
  // The cursor still stands on record 2 after the update, so that record goes and 1:one remains.
  ds_->Delete();
  // The before-update entry carries the new value TWO, because the record is bound to the changed
  // buffer and not to the stored one.
  EXPECT_EQ(log, (std::vector<std::string>{"before-insert g two default db", "after-insert g two! default db",
                                           "before-update g TWO default db", "after-delete g TWO default db"}));
  EXPECT_EQ(Stored(), (std::vector<std::string>{"1:one"}));
  engine_component->BeforeInsertTrigger = nullptr;
  engine_component->AfterInsertTrigger = nullptr;
  engine_component->BeforeUpdateTrigger = nullptr;
  engine_component->AfterDeleteTrigger = nullptr;
}

// Each case inserts key 1, which is taken. daFail raises to the caller, daAbort drops the insert
// silently, and daRetry stores the record under the key the handler puts in.
TEST_F(TriggerTest, TheErrorEventsActionDecides) {
  struct Case {
    cl::TDataAction action;
    bool raises;
    std::vector<std::string> stored;
    int calls;
  };
  // The daRetry case comes last because it stores 5:dup, which would otherwise show up in the
  // expected rows of the cases after it.
  const std::vector<Case> cases = {
      {cl::daFail, true, {"1:one"}, 1},
      {cl::daAbort, false, {"1:one"}, 1},
      {cl::daRetry, false, {"1:one", "5:dup"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    int calls = 0;
    std::string seen;
    EngineComponent()->OnInsertError = [&](cl::TObject*, TDUVEZESession*, TDUVEZEDatabase*, const std::string& table,
                                           TDUVEZERecord* record, const cl::Exception& e, cl::TDataAction& action) {
      ++calls;
      // The cast to a reference would throw if the handler got a plain copy of the error, so this
      // also checks that the original exception object arrives.
      seen = table + " " + std::to_string(dynamic_cast<const EDUVEZEEngineError&>(e).ErrorCode);
      if (c.action == cl::daRetry) {
        // The key is made unique and the insert tried again.
        record->Edit();
        // Key 5 is free, so the second attempt succeeds and calls stays at 1.
        record->FieldByName("id")->SetAsInteger(5);
      }
      action = c.action;
    };
    bool raised = false;
    try {
      AppendRow(1, "dup");
    } catch (const EDUVEZEEngineError& e) {
      raised = true;
      EXPECT_EQ(e.ErrorCode, DUVEZE_KEYVIOL);
      // Drops the record that the failed Post left pending, so that the next case can append
      // again.
      ds_->Cancel();
    }
    EXPECT_EQ(raised, c.raises);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(seen, "g " + std::to_string(DUVEZE_KEYVIOL));
    EXPECT_EQ(Stored(), c.stored);
  }
  EngineComponent()->OnInsertError = nullptr;
}

// A before-trigger that refuses a change (raises) leaves no record object in
// edit state behind: a later change stores and shows its own values, and
// the caller's buffer of the refused change may go before the cursor.
TEST_F(TriggerTest, ARefusedChangeLeavesNoRecordInEditState) {
  TDUVEZEEngine* engine_component = EngineComponent();
  int after = 0;
  engine_component->BeforeUpdateTrigger = [&](cl::TObject*, TDUVEZESession*, TDUVEZEDatabase*, const std::string&,
                                              TDUVEZERecord* record) {
    if (record->FieldByName("name")->AsString() == "bad") cl::DatabaseError("refused");
  };
  engine_component->AfterUpdateTrigger = [&](cl::TObject*, TDUVEZESession*, TDUVEZEDatabase*, const std::string&,
                                             TDUVEZERecord*) { ++after; };
  // First half: a refused update through ds_, then an accepted one on the same record, whose
  // buffer and values must not be mixed up with those of the first.
  ds_->Edit();
  ds_->FieldByName("name")->SetAsString("bad");
  EXPECT_THROW(ds_->Post(), cl::EDatabaseError);
  ds_->Cancel();
  ds_->Edit();
  ds_->FieldByName("name")->SetAsString("good");
  ds_->Post();
  // The refused change must not reach the after-trigger, so the two Posts give one call.
  EXPECT_EQ(after, 1);
  EXPECT_EQ(ds_->FieldByName("name")->AsString(), "good");
  EXPECT_EQ(Stored(), (std::vector<std::string>{"1:good"}));
  engine_component->BeforeUpdateTrigger = nullptr;
  engine_component->AfterUpdateTrigger = nullptr;
  engine_component->BeforeInsertTrigger = [&](cl::TObject*, TDUVEZESession*, TDUVEZEDatabase*, const std::string&,
                                              TDUVEZERecord*) { cl::DatabaseError("refused"); };
  {
    // Second half: a bare cursor is used in place of a dataset, because here the test itself owns
    // the record buffer and can choose when it goes.
    engine::TDataCursor cursor(*db_->Handle(), false);
    cursor.SetTableName("g");
    cursor.OpenCursor(false);
    auto record = std::make_unique<std::vector<uint8_t>>(cursor.RecordSize());
    cursor.InitNewRecord(record->data());
    const int32_t id = 7;
    cursor.SetFieldData(1, record->data(), &id, false);
    EXPECT_THROW(cursor.AppendRecord(record->data()), cl::EDatabaseError);
    // The buffer is freed while the cursor and its attached record object still exist; closing the
    // cursor must not write to it or read from it.
    record.reset();
    cursor.CloseCursor(false);
  }
  engine_component->BeforeInsertTrigger = nullptr;
  EXPECT_EQ(Stored(), (std::vector<std::string>{"1:good"}));
}

// The BLOBs opened for delete triggers are given back once the record is
// gone: more records than a cursor may hold BLOBs open for are deleted, and
// the after-trigger still reads the deleted record's BLOB.
TEST_F(TriggerTest, DeleteTriggersOverBlobsLeaveNoneOpen) {
  Sql("CREATE TABLE b (id INTEGER, data BLOB, PRIMARY KEY (id))");
  TestTable* t = NewTable("b");
  t->Open();
  const int rows = 140;
  for (int i = 1; i <= rows; ++i) {
    t->Append();
    t->FieldByName("id")->SetAsInteger(i);
    // The content follows from the key (record 7 holds "x7"), so a BLOB read from the wrong record
    // is noticed.
    t->FieldByName("data")->SetAsString("x" + std::to_string(i));
    t->Post();
  }
  TDUVEZEEngine* engine_component = EngineComponent();
  int wrong = 0, seen = 0;
  // Only the after-event is set. The dispatch still opens the BLOBs at the before-delete call, as
  // it looks at both events of the pair.
  engine_component->AfterDeleteTrigger = [&](cl::TObject*, TDUVEZESession*, TDUVEZEDatabase*, const std::string&,
                                             TDUVEZERecord* record) {
    ++seen;
    const std::string id = std::to_string(record->FieldByName("id")->AsInteger());
    if (record->FieldByName("data")->AsString() != "x" + id) ++wrong;
  };
  // Appending left the cursor on the last record; deleting starts from the first and goes on until
  // the table is empty.
  t->First();
  while (!t->IsEmpty()) t->Delete();
  engine_component->AfterDeleteTrigger = nullptr;
  // Without this count, wrong would also be 0 if the handler had not run at all.
  EXPECT_EQ(seen, rows);
  EXPECT_EQ(wrong, 0);
  // Asked before t is freed, since the count belongs to its open cursor.
  EXPECT_EQ(t->Handle()->OpenBlobCount(), 0u);
  t->Free();
}

}  // namespace
}  // namespace engine::components::testing
