// The dataset's rules: error texts, record counts, lookup, copies on
// append, display labels, the database binding and provider updates.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/dataset_update_object.h"
#include "engine/components/engine_component.h"
#include "engine/components/session_component.h"
#include "engine/components/tests/dataset_fixture.h"

namespace engine::components::testing {
namespace {

namespace cl = platform::classlib;

// A dataset whose CreateHandle gives no cursor, to bring about the error Open raises in that case.
class NoHandleDataSet : public TDUVEZEDBDataSet {
 public:
  NoHandleDataSet() : TDUVEZEDBDataSet(nullptr) {}
  // An exception leaving a destructor would end the program, so whatever Close raises is swallowed
  // here.
  ~NoHandleDataSet() override {
    try {
      Close();
    } catch (...) {
    }
  }

 protected:
  engine::TDataCursor* CreateHandle(bool&) override { return nullptr; }
};

// Gives each test an open dataset on six rows: ids 2, 4 up to 12 with names r1 to r6. The odd ids
// are free for inserts and failed lookups, and `big` gets no value.
class DataSetRulesTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    Sql("CREATE TABLE r (id INTEGER DESCRIPTION 'Number', name VARCHAR(20) DEFAULT 'anon', "
        "big LARGEINT, PRIMARY KEY (id))");
    for (int i = 1; i <= 6; ++i) AddRow("r", {i * 2}, {"r" + std::to_string(i)});
    ds_ = NewTable("r");
    ds_->Open();
  }
  // The dataset goes first, while the database it is bound to still exists.
  void TearDown() override {
    ds_->Free();
    DataSetTest::TearDown();
  }
  TestTable* ds_ = nullptr;
};

// The cases share ds_ and run in the order listed, so the state one leaves behind is the next
// one's start. Moving a case can change the error it gets.
TEST_F(DataSetRulesTest, MisuseGivesItsTexts) {
  std::string many = "id";
  // Makes 129 names in all. They repeat one valid field, so the number of names is what is
  // refused, not an unknown name.
  for (int i = 0; i < 128; ++i) many += ";id";
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { ds_->FieldByName("name")->SetAsString("x"); }, "Table is not in edit or insert mode"},
      {[&] { ds_->Locate(many, cl::TypedVariant::Null(), 0); }, "Too many fields for locate"},
      {[&] { ds_->Locate(" ; ", cl::TypedVariant::Integer(1), 0); }, "No fields specified for locate"},
      {[&] { ds_->Locate("id;nope", cl::TypedVariant::Integer(1), 0); }, "Field 'nope' not found"},
      {[&] {
         // Starts setting a range, where only fields of the current index may be given values. The
         // table is in primary key order, so `id` would do but `name` does not.
         ds_->SetRangeStart();
         ds_->FieldByName("name")->SetAsString("r1");
       },
       "Field 'name' is not in the current index"},
      {[&] {
         // Ends the range entry begun by the case before. The provider flag then gives the dataset
         // a second hold on the database, which the checks after the loop rely on.
         ds_->Cancel();
         ds_->SetDBFlag(dbfProvider, true);
         ds_->SetDatabaseName("Other");
       },
       "Cannot perform this operation on an open database"},
      {[&] {
         // A dataset of its own, destroyed when the exception leaves the lambda, so ds_ is not
         // touched.
         NoHandleDataSet none;
         none.SetDatabaseName("TestDB");
         none.Open();
       },
       "Error creating table handle"},
  };
  for (const auto& [action, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ErrorText(action), text);
  }
  // The refused change closed the dataset; the database stays held.
  EXPECT_FALSE(ds_->Active());
  EXPECT_EQ(ds_->DatabaseName(), "TestDB");
  EXPECT_EQ(ds_->Database(), db_);
  // The provider flag was the last hold: clearing it releases the database.
  ds_->SetDBFlag(dbfProvider, false);
  EXPECT_EQ(ds_->Database(), nullptr);
  EXPECT_EQ(db_->DataSetCount(), 0);
}

// The filter passes 8, 10 and 12, so the count is 3. With FilterRecordCounts off, the same
// filtered dataset reports all 6 rows.
TEST_F(DataSetRulesTest, RecordCountsFollowTheEngineSetting) {
  ds_->SetFilter("id > 6");
  ds_->SetFiltered(true);
  EXPECT_EQ(ds_->RecordCount(), 3);
  EngineComponent()->FilterRecordCounts = false;
  EXPECT_EQ(ds_->RecordCount(), 6);
  ds_->SetFiltered(false);
  EXPECT_EQ(ds_->RecordCount(), 6);
  EngineComponent()->FilterRecordCounts = true;
}

// Lookup must read another record without moving the dataset, and Locate must move it only on
// success. After each, a step with Prior or Next shows that the cursor itself, not just the record
// on display, is where it should be.
TEST_F(DataSetRulesTest, LookupLeavesTheRecordAndLocateTakesPartialKeys) {
  ds_->Last();
  EXPECT_EQ(cl::VarToText(ds_->Lookup("id", cl::TypedVariant::Integer(4), "name")), "r2");
  // No record has id 5, and Lookup answers with a null value rather than an error.
  EXPECT_TRUE(ds_->Lookup("id", cl::TypedVariant::Integer(5), "name").IsNull());
  EXPECT_EQ(ds_->FieldByName("id")->AsInteger(), 12);
  ds_->Prior();
  EXPECT_EQ(ds_->FieldByName("id")->AsInteger(), 10);
  EXPECT_TRUE(ds_->Locate("name", cl::TypedVariant::String("R3"), cl::loCaseInsensitive | cl::loPartialKey));
  EXPECT_EQ(ds_->FieldByName("id")->AsInteger(), 6);
  // The same search without the case option: "R3" does not match "r3", and the dataset stays on 6.
  EXPECT_FALSE(ds_->Locate("name", cl::TypedVariant::String("R3"), cl::loPartialKey));
  EXPECT_EQ(ds_->FieldByName("id")->AsInteger(), 6);
  ds_->Next();
  EXPECT_EQ(ds_->FieldByName("id")->AsInteger(), 8);
}

// Insert fills a new record from the column defaults, or from the current record when CopyOnAppend
// is set.
TEST_F(DataSetRulesTest, NewRecordsStartFromDefaultsOrACopy) {
  ds_->Insert();
  EXPECT_EQ(ds_->FieldByName("name")->AsString(), "anon");
  EXPECT_TRUE(ds_->FieldByName("id")->IsNull());
  ds_->Cancel();
  ds_->CopyOnAppend = true;
  ds_->First();
  ds_->Insert();
  EXPECT_EQ(ds_->FieldByName("name")->AsString(), "r1");
  // The copy brings along the key 2 of the first record, so a free one is needed before Post. Key
  // 3 sorts between 2 and 4, which makes the new record number 2 of 7.
  ds_->FieldByName("id")->SetAsInteger(3);
  ds_->Post();
  EXPECT_EQ(ds_->RecNo(), 2);
  EXPECT_EQ(ds_->RecordCount(), 7);
}

// Only `id` was created with a description, so `name` keeps its field name as label in both modes.
// The switch works on a dataset that is already open.
TEST_F(DataSetRulesTest, DisplayLabelsComeFromDescriptions) {
  EXPECT_EQ(ds_->FieldByName("id")->DisplayLabel(), "id");
  ds_->SetAutoDisplayLabels(true);
  EXPECT_EQ(ds_->FieldByName("id")->DisplayLabel(), "Number");
  EXPECT_EQ(ds_->FieldByName("name")->DisplayLabel(), "name");
  ds_->SetAutoDisplayLabels(false);
  EXPECT_EQ(ds_->FieldByName("id")->DisplayLabel(), "id");
}

// Opening takes one use of the database and sets dbfOpened; closing gives both back. The name can
// be changed here because the dataset is closed and no flag holds the database.
TEST_F(DataSetRulesTest, TheDatabaseIsHeldWhileOpenAndNamesAreNormalised) {
  EXPECT_EQ(ds_->Database(), db_);
  EXPECT_EQ(db_->UseCount(), 1);
  EXPECT_TRUE(ds_->DBFlag(dbfOpened));
  ds_->Close();
  EXPECT_EQ(db_->UseCount(), 0);
  EXPECT_EQ(ds_->DBFlags(), 0);
  ds_->SetDatabaseName("C:/Data/Sub");
  EXPECT_EQ(ds_->DatabaseName(), "C:\\Data\\Sub");
  // Disconnecting the database closes its datasets.
  ds_->SetDatabaseName("TestDB");
  ds_->Open();
  db_->Close();
  EXPECT_FALSE(ds_->Active());
  EXPECT_EQ(ds_->Database(), nullptr);
  EXPECT_EQ(db_->DataSetCount(), 0);
}

// PSUpdateRecord runs the SQL text the update object has for the given kind and returns true. It
// returns false when there is no text, and raises an error when the statement touches no record.
TEST_F(DataSetRulesTest, ProviderUpdatesRunTheUpdateObjectsSql) {
  auto* update = new TDUVEZEDataSetUpdateObject(nullptr);
  ds_->SetUpdateObject(update);
  EXPECT_EQ(update->DataSet(), ds_);
  ds_->First();
  ds_->Edit();
  // The edit is left unposted, so the record has two ids: the new 99 and the stored 2.
  ds_->FieldByName("id")->SetAsInteger(99);
  // ":id" is the new value, ":OLD_id" the value before the edit.
  update->DeleteSQL = "DELETE FROM r WHERE id = :id";
  // Here :id is 99, which no row has, so nothing is deleted and the error is raised.
  EXPECT_EQ(ErrorText([&] { ds_->PSUpdateRecord(cl::ukDelete, ds_); }),
            "Record not found or changed by another user");
  update->DeleteSQL = "DELETE FROM r WHERE id = :OLD_id";
  EXPECT_TRUE(ds_->PSUpdateRecord(cl::ukDelete, ds_));
  // Drops the pending edit of a record that is now gone. Refresh then brings in the deletion,
  // which was made by SQL and not through the dataset.
  ds_->Cancel();
  ds_->Refresh();
  EXPECT_EQ(ds_->RecordCount(), 5);
  EXPECT_FALSE(ds_->Locate("id", cl::TypedVariant::Integer(2), 0));
  // No text for the kind: the provider makes its own.
  EXPECT_FALSE(ds_->PSUpdateRecord(cl::ukModify, ds_));
  // Freeing the update object must also clear the dataset's pointer to it.
  update->Free();
  EXPECT_EQ(ds_->UpdateObject(), nullptr);
}

}  // namespace
}  // namespace engine::components::testing

namespace engine::components::testing {
namespace {

// Copies the filtered records 2 and 4 from r to r2, once through a text file and once through a
// stream.
TEST_F(DataSetRulesTest, TableOperationsMoveRecordsThroughFilesAndStreams) {
  const std::string file = dir_.path() + "/r.txt";
  std::vector<int> progress;
  ds_->OnExportProgress = [&](cl::TObject*, uint16_t percent) { progress.push_back(percent); };
  ds_->SetFilter("id <= 4");
  ds_->SetFiltered(true);
  // The fields are exported as name, id, the reverse of their order in r2. The Lookup further down
  // shows that each value still arrives in its own column.
  ds_->ExportTable(file, ',', {"name", "id"}, true);
  EXPECT_FALSE(progress.empty());
  cl::TMemoryStream stream;
  // Saved while the filter is on, so the stream holds two records and not six.
  ds_->SaveToStream(stream);
  ds_->SetFiltered(false);
  // The two visible records come back under other keys, by file and stream.
  Sql("CREATE TABLE r2 (id INTEGER, name VARCHAR(20), big LARGEINT, PRIMARY KEY (id))");
  TestTable* copy = NewTable("r2");
  copy->ImportTable(file, ',', {}, true);
  EXPECT_FALSE(copy->Active());
  copy->Open();
  EXPECT_EQ(copy->RecordCount(), 2);
  EXPECT_EQ(copy->Lookup("id", cl::TypedVariant::Integer(4), "name").RawString(), "r2");
  EXPECT_NE(ErrorText([&] { copy->LoadFromStream(stream); }), "");  // the same keys again
  copy->Close();
  Sql("EMPTY TABLE r2");
  // Nothing here rewinds the stream after the refused load, yet the second load must bring in both
  // records.
  copy->LoadFromStream(stream);
  EXPECT_FALSE(copy->Active());
  copy->Open();
  EXPECT_EQ(copy->RecordCount(), 2);
  copy->Free();
}

// A bookmark that names no record (its record deleted, or bytes of another
// shape) is refused and leaves the active record where it was; natural
// order and an index alike.
TEST_F(DataSetRulesTest, ABookmarkOfNoRecordIsRefused) {
  ds_->Close();
  for (const std::string index : {"", "name_order"}) {
    SCOPED_TRACE(index);
    // Runs in the second pass only. Names rise with the ids, so both orders agree and the checks
    // below serve both passes.
    if (!index.empty()) Sql("CREATE INDEX name_order ON r (name)");
    TestTable* t = NewTable("r", index);
    t->Open();
    ASSERT_TRUE(t->Locate("id", cl::TypedVariant::Integer(6), 0));
    const cl::TBookmark gone = t->Bookmark();
    t->Delete();
    ASSERT_TRUE(t->Locate("id", cl::TypedVariant::Integer(10), 0));
    EXPECT_EQ(ErrorText([&] { t->GotoBookmark(gone); }), "Record not found");
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), 10);
    EXPECT_EQ(ErrorText([&] { t->GotoBookmark(cl::TBookmark{1}); }), "Record not found");
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), 10);
    // Reaching 12 from 10 shows that the refused bookmarks left the cursor in place too, not just
    // the record shown.
    t->Next();
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), 12);
    t->Free();
    // Puts the deleted record back, as the second pass looks for id 6 again.
    AddRow("r", {6}, {"r3"});
  }
}

TEST_F(DataSetRulesTest, WideTextAndVariableBytesKeepEveryByte) {
  Sql("CREATE TABLE w (id INTEGER, wide WIDECHAR(5), vb VARBYTES(4), PRIMARY KEY (id))");
  {
    // A wide text field holds twice its declared length.
    engine::TDataCursor cursor(*db_->Handle(), false);
    cursor.SetTableName("w");
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitNewRecord(record.data());
    const int32_t id = 1;
    // Ten characters for a field declared with 5, written through a cursor so that the first read
    // by the dataset does not depend on its own writing.
    const std::string text = "abcdefghij";
    cursor.SetFieldData(1, record.data(), &id, false);
    cursor.SetFieldData(2, record.data(), text.c_str(), false);
    cursor.AppendRecord(record.data());
    cursor.CloseCursor(false);
  }
  TestTable* t = NewTable("w");
  t->Open();
  EXPECT_EQ(t->FieldByName("wide")->AsString(), "abcdefghij");
  // Builds the array of byte values that the VARBYTES field takes; `read` below turns such an
  // array back into integers.
  auto bytes = [](std::vector<int> values) {
    std::vector<cl::TypedVariant> out;
    for (int v : values) out.push_back(cl::TypedVariant::Byte(static_cast<uint8_t>(v)));
    return cl::TypedVariant::Array(std::move(out));
  };
  auto read = [&] {
    std::vector<int> out;
    const cl::TypedVariant value = t->FieldByName("vb")->AsVariant();
    for (const cl::TypedVariant& e : value.Elements())
      out.push_back(static_cast<int>(e.RawInt()));
    return out;
  };
  t->Edit();
  t->FieldByName("vb")->SetAsVariant(bytes({1, 2, 3, 4}));
  t->FieldByName("wide")->SetAsString("ABCDEFGHIJ");
  t->Post();
  // Closing and reopening makes the comparison use what was stored rather than what the edit left
  // in memory.
  t->Close();
  t->Open();
  EXPECT_EQ(read(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(t->FieldByName("wide")->AsString(), "ABCDEFGHIJ");
  // A shorter value leaves no byte of the longer one behind.
  t->Edit();
  t->FieldByName("vb")->SetAsVariant(bytes({9, 8}));
  t->Post();
  // The value comes back at the full four bytes with zeros at the end. Leftovers of the earlier
  // value would show as 9, 8, 3, 4.
  EXPECT_EQ(read(), (std::vector<int>{9, 8, 0, 0}));
  t->Free();
}

// Assign replaces the parameter's own name "x" with the field's name and takes over type and
// value. A null field still passes on its type, as `big` shows.
TEST_F(DataSetRulesTest, AParameterTakesAFieldsNameTypeAndValue) {
  TDUVEZEParams params;
  TDUVEZEParam* p = params.AddParam("x");
  ds_->First();
  p->Assign(ds_->FieldByName("name"));
  EXPECT_EQ(p->Name(), "name");
  EXPECT_EQ(p->DataType(), cl::ftString);
  EXPECT_EQ(p->AsString(), "r1");
  EXPECT_TRUE(p->Bound());
  p->Assign(ds_->FieldByName("big"));
  EXPECT_EQ(p->DataType(), cl::ftLargeint);
  EXPECT_TRUE(p->IsNull());
}

}  // namespace
}  // namespace engine::components::testing
