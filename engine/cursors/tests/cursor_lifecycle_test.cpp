// The cursor's life cycle over a real directory and table: names, opening
// and closing, the flags that change an open, attributes of a closed
// cursor, cursors sharing a table, failed opens, and the free chains.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote_cursor_calls.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/page.h"
#include "engine/storage/tests/table_test_support.h"

namespace engine::testing {
namespace {

// Base for the tests below. gtest builds a new fixture for each test, so each starts with its own
// session, directory and Parts table, and with no cursor open. The case bodies reach it through
// the public members, since they are plain lambdas and not methods.
class CursorLife : public TableTest {
 public:
  void SetUp() override {
    directory_ = &Open(engine_->AddSession());
    MakeTable(*directory_, "Parts");
  }

  // The cursor comes back closed with just its name set, because flags such as Exclusive,
  // NaturalOrderOpen and VerifyOpen must be set before OpenCursor reads them. The name is not
  // checked here: a table that does not exist shows up at the open.
  std::unique_ptr<TDataCursor> NewCursor(const std::string& name = "Parts") {
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName(name);
    return cursor;
  }

  // The opens counted on the shared table of `name`; 0 when it is not held.
  uint16_t Opens(const std::string& name = "Parts") {
    // FindTable fills index, which is a valid position in Tables when the call returns true; the
    // initial 0 is not a result.
    size_t index = 0;
    return directory_->FindTable(name, index) ? directory_->Tables[index]->OpenCount() : 0;
  }

  TDataDirectory& Directory() { return *directory_; }

  TDataDirectory* directory_ = nullptr;
};

// One row of the test table. The name becomes part of the gtest name, so it must be unique and
// made of letters, digits or underscores. The body takes the base fixture, which lets the list be
// written before the parameterized class exists.
struct LifeCase {
  const char* name;
  std::function<void(CursorLife&)> body;
};

const std::vector<LifeCase>& Cases() {
  // Built on the first call, so the list is ready whenever gtest asks for the parameters, whatever
  // the order in which static objects are set up.
  static const std::vector<LifeCase> cases = {
      {"NamesKeepTheBareNameCutTo60",
       [](CursorLife& f) {
         auto& t = f;
         // The folder and the extension are cut off, and the display name follows the table name
         // until it is set by itself.
         auto cursor = t.NewCursor("C:\\Vesphol\\DB3\\Parts.dat");
         EXPECT_EQ(cursor->TableName(), "Parts");
         EXPECT_EQ(cursor->GetDisplayTableName(), "Parts");
         // The extension goes first and the cut comes second: 74 characters lose ".dat" to become
         // 70, and then the first 60 stay.
         cursor->SetTableName(std::string(70, 'x') + ".dat");
         EXPECT_EQ(cursor->TableName(), std::string(60, 'x'));
         cursor->SetDisplayTableName("/tmp/Shown.dat");
         EXPECT_EQ(cursor->GetDisplayTableName(), "Shown");
       }},
      {"NameRefusedWhileOpen",
       [](CursorLife& f) {
         auto& t = f;
         auto cursor = t.NewCursor();
         cursor->OpenCursor(false);
         // The refusal must come before the name is touched, which is why the old name is still
         // there on the next line.
         EXPECT_EQ(RaisedCode([&] { cursor->SetTableName("Other"); }), DUVEZE_TABLEOPEN);
         EXPECT_EQ(cursor->TableName(), "Parts");
         cursor->SetDisplayTableName("Shown");  // allowed while open
         EXPECT_EQ(cursor->GetDisplayTableName(), "Shown");
       }},
      {"OpenAndCloseTwice",
       [](CursorLife& f) {
         auto& t = f;
         auto cursor = t.NewCursor();
         cursor->OpenCursor(false);
         // The second open must take no further use of the shared table. If it did, the count
         // would be 2 here, and the closes below, where the second has nothing left to close,
         // would not bring it back to 0.
         cursor->OpenCursor(false);
         EXPECT_TRUE(cursor->Opened());
         EXPECT_EQ(t.Opens(), 1);
         EXPECT_EQ(cursor->IndexNumber(), kPrimaryIndex);
         EXPECT_EQ(cursor->GetKeyLength(), 5);  // the default primary: RecordID
         ASSERT_NE(cursor->FieldDescriptor(1), nullptr);
         cursor->CloseCursor(false);
         cursor->CloseCursor(false);
         EXPECT_FALSE(cursor->Opened());
         EXPECT_EQ(cursor->Table(), nullptr);
         // The descriptors live as long as the open does; asking for one on a closed cursor gives
         // null and raises no error.
         EXPECT_EQ(cursor->FieldDescriptor(1), nullptr);
         EXPECT_EQ(t.Opens(), 0);
         cursor->OpenCursor(false);
         EXPECT_EQ(t.Opens(), 1);
       }},
      {"NaturalOrderOpen",
       [](CursorLife& f) {
         auto& t = f;
         auto cursor = t.NewCursor();
         cursor->NaturalOrderOpen = true;
         cursor->OpenCursor(false);
         EXPECT_EQ(cursor->IndexNumber(), kNaturalOrder);
         EXPECT_EQ(cursor->GetKeyLength(), 4);
       }},
      {"VerifyOpenChoosesNoIndex",
       [](CursorLife& f) {
         auto& t = f;
         auto cursor = t.NewCursor();
         cursor->VerifyOpen = true;
         cursor->OpenCursor(false);
         EXPECT_TRUE(cursor->Opened());
         // The table is open but no index is selected, which tells this open apart from a normal
         // one, where the primary index is current, and from a natural order one.
         EXPECT_EQ(cursor->IndexNumber(), kNoIndexChosen);
       }},
      {"ClosedCursorAnswersAttributes",
       [](CursorLife& f) {
         auto& t = f;
         auto cursor = t.NewCursor();
         cursor->OpenCursor(false);
         // Read while the table is open, to compare with what the cursor answers after its close.
         const uint32_t page_size = cursor->GetIndexPageSize();
         const uint32_t block_size = cursor->GetBlobBlockSize();
         const std::string description = cursor->GetTableDescription();
         cursor->CloseCursor(false);
         EXPECT_EQ(cursor->GetIndexPageSize(), page_size);
         // The capacity is the page size less 13 bytes, so a page of 4096 bytes would hold 4083.
         EXPECT_EQ(cursor->GetIndexPageCapacity(), page_size - 13);
         EXPECT_EQ(cursor->GetBlobBlockSize(), block_size);
         EXPECT_EQ(cursor->GetTableDescription(), description);
         EXPECT_FALSE(cursor->IsTableEncrypted());
         EXPECT_EQ(cursor->GetPhysicalRecordCount(), 0u);  // open only
         EXPECT_EQ(t.Opens(), 0);                          // the table's use was given back
       }},
      {"TwoCursorsShareOneTable",
       [](CursorLife& f) {
         auto& t = f;
         auto first = t.NewCursor();
         auto second = t.NewCursor();
         first->OpenCursor(false);
         second->OpenCursor(false);
         // Both cursors work on the same table object, and OpenCount counts their uses of it.
         // Destroying one must give back exactly one use and take that cursor off the directory's
         // list, while the other stays open.
         EXPECT_EQ(first->Table(), second->Table());
         EXPECT_EQ(t.Opens(), 2);
         first.reset();  // destroying closes
         EXPECT_EQ(t.Opens(), 1);
         EXPECT_TRUE(second->Opened());
         EXPECT_EQ(t.Directory().CursorCount(), 1u);
       }},
      {"ExclusiveRefusesASecondCursor",
       [](CursorLife& f) {
         auto& t = f;
         auto first = t.NewCursor();
         first->Exclusive = true;
         first->OpenCursor(false);
         auto second = t.NewCursor();
         // The refusal holds even inside one session and directory. The count stays at 1
         // afterwards, so the refused open has kept no use of the table.
         EXPECT_EQ(RaisedCode([&] { second->OpenCursor(false); }), DUVEZE_OSEACCES);
         EXPECT_FALSE(second->Opened());
         EXPECT_EQ(t.Opens(), 1);
       }},
      {"MissingTableLeavesTheCursorClosed",
       [](CursorLife& f) {
         auto& t = f;
         auto cursor = t.NewCursor("Nowhere");
         EXPECT_EQ(RaisedCode([&] { cursor->OpenCursor(false); }), DUVEZE_OSENOENT);
         EXPECT_FALSE(cursor->Opened());
       }},
      {"FailedOpenGivesTheTableBack",
       [](CursorLife& f) {
         auto& t = f;
         // A primary index whose stored key length disagrees with its field.
         {
           // Opened through the directory without a cursor, so that the index definition can be
           // rewritten. The block closes it again before the cursor comes in; otherwise Opens
           // would still count this use after the failed open.
           TDataTable& table = t.Directory().OpenTable("Parts", "", false, false, false, false, false, true);
           TIndexDefinition bad = TIndexDefinition::DefaultPrimary();
           // The default primary key is 5 bytes long, as OpenAndCloseTwice shows, so 9 cannot
           // match the field it is built from.
           bad.SetKeyLength(9);
           table.SetIndexDef(kPrimaryIndex, bad);
           table.WriteChanges(false, false, false, false, true);
           t.Directory().CloseTable(&table, false, false, false, false);
         }
         auto cursor = t.NewCursor();
         // This open fails late: the table itself opens, and the error comes when the index is
         // chosen. The use already taken must be returned, or the count below would stay at 1.
         EXPECT_EQ(RaisedCode([&] { cursor->OpenCursor(false); }), DUVEZE_INVALIDKEY);
         EXPECT_FALSE(cursor->Opened());
         EXPECT_EQ(cursor->Table(), nullptr);
         EXPECT_EQ(t.Opens(), 0);
         // Natural order needs no index: the same table opens.
         cursor->NaturalOrderOpen = true;
         cursor->OpenCursor(false);
         EXPECT_EQ(t.Opens(), 1);
       }},
      {"FieldDescriptorsByOwner",
       [](CursorLife& f) {
         auto& t = f;
         auto cursor = t.NewCursor();
         cursor->OpenCursor(false);
         const TFieldDescriptor* name = cursor->FieldDescriptor(1);
         ASSERT_NE(name, nullptr);
         EXPECT_EQ(name->Origin, "Parts.Name");
         EXPECT_EQ(name->Number, 1);
         EXPECT_EQ(name->DatabaseName, cursor->GetDatabasePath());
         EXPECT_EQ(cursor->FieldDescriptor(3), nullptr);
         cursor->CloseCursor(false);
         // Set while the cursor is closed, as the descriptors are made by the open. A statement's
         // cursor keeps the field number but leaves Origin empty. With NaturalOrderOpen added
         // further down, the number becomes 0 and the database name is empty too.
         cursor->StatementOwned = true;
         cursor->OpenCursor(false);
         EXPECT_EQ(cursor->FieldDescriptor(2)->Number, 2);
         EXPECT_TRUE(cursor->FieldDescriptor(2)->Origin.empty());
         cursor->CloseCursor(false);
         cursor->NaturalOrderOpen = true;
         cursor->OpenCursor(false);
         EXPECT_EQ(cursor->FieldDescriptor(2)->Number, 0);
         EXPECT_TRUE(cursor->FieldDescriptor(2)->DatabaseName.empty());
       }},
      {"DirectoryFreesItsCursors",
       [](CursorLife& t) {
         // A raw pointer on purpose: the directory frees its remaining cursors when it goes, and a
         // unique_ptr would then delete this one a second time.
         auto* cursor = new TDataCursor(t.Directory(), false);
         cursor->SetTableName("Parts");
         cursor->OpenCursor(false);
         EXPECT_TRUE(TSafeObject::IsValid(cursor));
         TDataSession& session = t.Directory().Session();
         session.CloseDirectory(&t.Directory(), false);  // the last use: the directory goes
         // IsValid is asked about the bare address. The object is gone by now, so nothing here may
         // read through the pointer.
         EXPECT_FALSE(TSafeObject::IsValid(cursor));
       }},
      {"RootPageOfTheCurrentIndex",
       [](CursorLife& t) {
         auto cursor = t.NewCursor();
         cursor->OpenCursor(false);
         TPageRef root;
         bool restart = false;
         EXPECT_FALSE(cursor->GetIndexRootPage(root, restart));  // no key yet
         TDataTable& table = *cursor->Table();
         table.WriteLock();
         // A key made by hand: RecordID 42 goes into a zeroed record image, BuildKey turns that
         // image into a key of the current index, and the tree takes it with record number 1. No
         // record is stored, as only the tree is looked at.
         std::vector<uint8_t> record(cursor->RecordSize(), 0), key(kKeyBufferSize);
         TDataCursor::SetRecordID(record.data(), 42);
         cursor->BuildKey(record.data(), key.data());
         cursor->Tree().InsertKey(key.data(), 1);
         ASSERT_TRUE(cursor->GetIndexRootPage(root, restart));
         // With a single key the root is also the leaf, hence the combined kind.
         EXPECT_EQ(root->GetKind(), kRootLeafPage);
         EXPECT_TRUE(cursor->Tree().FindKeyInIndex(key.data()));
         // The change is made on the buffered page, so the next fetch of the root meets it. The
         // reference is reset first, so that the check after the error shows that the failed call
         // left it empty.
         root->SetKind(kLeafPage);  // a root that is no root
         root.Reset();
         EXPECT_EQ(RaisedCode([&] { cursor->GetIndexRootPage(root, restart); }), DUVEZE_INDEXCORRUPT);
         EXPECT_FALSE(root);
         // Drops the spoilt page and the inserted key from the buffers before the lock goes, so
         // that they are not written to the table.
         table.DiscardBuffers(false, true, true);
         table.WriteUnlock();
       }},
      {"RaiseErrorNamesTheTable",
       [](CursorLife& f) {
         auto& t = f;
         auto cursor = t.NewCursor();
         // Code 0 means no error, so this call must simply return.
         cursor->RaiseError(0, "nothing");
         try {
           cursor->RaiseError(DUVEZE_TABLEOPEN, "text");
           ADD_FAILURE() << "no error raised";
         } catch (const EDUVEZEEngineError& error) {
           EXPECT_EQ(error.ErrorCode, DUVEZE_TABLEOPEN);
           EXPECT_NE(std::string(error.what()).find("Parts"), std::string::npos) << error.what();
         }
       }},
      {"RecordsComeFromAndGoToTheFreeChain",
       [](CursorLife& f) {
         auto& t = f;
         auto cursor = t.NewCursor();
         cursor->OpenCursor(false);
         TDataTable& table = *cursor->Table();
         table.WriteLock();
         std::vector<uint32_t> numbers;
         for (int i = 0; i < 3; ++i) {
           TRecord* record = nullptr;
           cursor->AllocateRecord(record);
           numbers.push_back(static_cast<uint32_t>(record->Number()));
           // A record in use carries its own number as its link, not the number of another record.
           EXPECT_EQ(TDataCursor::GetRecordLink(record->Data()), numbers.back());
           record->SetStatus(0);
           record->SetDirty(true);
           cursor->ReleaseRecordBuffer(record);
         }
         EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3}));
         // Freed 2, then 1: taken again as 1, then 2, then a new 4.
         for (uint32_t number : {2u, 1u}) {
           TRecord* record = nullptr;
           ASSERT_TRUE(cursor->GetRecordBuffer(static_cast<int32_t>(number), false, 0, true, record));
           cursor->FreeRecord(*record);
           cursor->ReleaseRecordBuffer(record);
         }
         std::vector<uint32_t> again;
         for (int i = 0; i < 3; ++i) {
           TRecord* record = nullptr;
           cursor->AllocateRecord(record);
           again.push_back(static_cast<uint32_t>(record->Number()));
           record->SetStatus(0);
           record->SetDirty(true);
           cursor->ReleaseRecordBuffer(record);
         }
         EXPECT_EQ(again, (std::vector<uint32_t>{1, 2, 4}));
         table.WriteChanges(false, false, false, false, false);
         table.WriteUnlock();
       }},
  };
  return cases;
}

// gtest finds this by argument lookup when it prints a parameter; without it a failure would show
// the raw bytes of the struct.
void PrintTo(const LifeCase& c, std::ostream* os) { *os << c.name; }

class CursorLifeCycle : public CursorLife, public ::testing::WithParamInterface<LifeCase> {};

TEST_P(CursorLifeCycle, Behaves) { GetParam().body(*this); }

INSTANTIATE_TEST_SUITE_P(Cases, CursorLifeCycle, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A change this process wrote is no change of another process: pages read
// after it come in, and the read lock the cursor took goes with its close.
TEST_F(CursorLife, OwnWrittenChangesDoNotStopLaterReads) {
  auto cursor = NewCursor();
  cursor->OpenCursor(false);
  TDataTable& table = *cursor->Table();
  table.WriteLock();
  // Reused for each insert, so after the loop it holds the key of the last record, RecordID 43,
  // which the searches further down look for.
  std::vector<uint8_t> key(kKeyBufferSize);
  for (uint32_t n = 1; n <= 3; ++n) {
    TRecord* record = nullptr;
    cursor->AllocateRecord(record);
    record->SetStatus(0);
    TDataCursor::SetRecordID(record->Data(), 40 + n);
    record->SetDirty(true);
    cursor->BuildKey(record->Data(), key.data());
    cursor->Tree().InsertKey(key.data(), static_cast<uint32_t>(record->Number()));
    cursor->ReleaseRecordBuffer(record);
  }
  table.WriteChanges(false, true, false, false, true);
  table.WriteUnlock();
  // Nothing cached: the next search reads its pages.
  table.DiscardBuffers(false, false, false);
  bool restart = false;
  // The pages have to be read again after the discard. The change counted on the table is this
  // session's own, so no restart may be asked for.
  EXPECT_TRUE(cursor->Tree().FindKeyInIndex(key.data(), &restart));
  EXPECT_FALSE(restart);
  EXPECT_TRUE(cursor->Tree().GotoFirst(restart));
  EXPECT_FALSE(restart);
  // Another session (as another process) writes the table: the next read
  // asks for a restart once, with the buffers dropped, and then comes in.
  cursor->EndRead();
  {
    TDataDirectory& elsewhere = Open(engine_->AddSession());
    TDataCursor writer(elsewhere, false);
    writer.SetTableName("Parts");
    writer.OpenCursor(false);
    writer.Table()->WriteLock();
    // The writer adds a record but no index key. The table counts as changed, while the key
    // searched below is still in the tree.
    TRecord* record = nullptr;
    writer.AllocateRecord(record);
    record->SetStatus(0);
    record->SetDirty(true);
    writer.ReleaseRecordBuffer(record);
    writer.Table()->WriteChanges(false, true, false, false, false);
    writer.Table()->WriteUnlock();
  }
  table.DiscardBuffers(false, false, false);
  // False here does not mean that the key is missing: with restart set, the search was broken off
  // because the table had changed. The same call made again with the same key finds it.
  EXPECT_FALSE(cursor->Tree().FindKeyInIndex(key.data(), &restart));
  EXPECT_TRUE(restart);
  EXPECT_TRUE(cursor->Tree().FindKeyInIndex(key.data(), &restart));
  EXPECT_FALSE(restart);
  cursor->CloseCursor(false);
  // A second cursor keeps the table open: the first one's read lock is
  // gone all the same, so a writer elsewhere is not held off.
  auto other = NewCursor();
  // With this cursor the shared table outlives the close below, so its lock state can still be
  // asked. GotoFirst makes the first cursor read pages, which is what takes the read lock.
  other->OpenCursor(false);
  cursor->OpenCursor(false);
  cursor->Tree().GotoFirst(restart);
  cursor->CloseCursor(false);
  EXPECT_FALSE(other->Table()->HoldsLockFileLock());
}

// Remote calls whose requests fail as on a lost connection.
class FailingRemoteCalls final : public TRemoteCursorCalls {
 public:
  uint32_t CreateCursor(TDataCursor&, uint32_t) override { return 7; }
  void OpenCursor(TDataCursor&, bool) override {
    if (fail_open) throw std::runtime_error("connection lost");
  }
  void CloseCursor(TDataCursor&) override { throw std::runtime_error("connection lost"); }
  void FreeCursor(TDataCursor&) override {}
  bool fail_open = true;
};

// A close that cannot reach the server still closes the cursor and gives
// the shared table back, also when it runs for an open that failed.
TEST_F(CursorLife, FailedRemoteRequestsStillGiveTheTableBack) {
  FailingRemoteCalls calls;
  TRemoteCursorCalls* previous = SetRemoteCursorCalls(&calls);
  TDataSession& session = Directory().Session();
  // Set before the cursor is made, because the constructor already looks at it. SetUp made the
  // table before this, while the session was still local.
  session.SetRemote(true);
  {
    auto cursor = NewCursor();
    EXPECT_THROW(cursor->OpenCursor(false), std::runtime_error);
    EXPECT_FALSE(cursor->Opened());
    EXPECT_EQ(cursor->Table(), nullptr);
    EXPECT_EQ(Opens(), 0);

    calls.fail_open = false;
    cursor->OpenCursor(false);
    EXPECT_EQ(Opens(), 1);
    // The caller still gets the error, but the local part of the close is done by then: the cursor
    // is closed and its use of the table returned.
    EXPECT_THROW(cursor->CloseCursor(false), std::runtime_error);
    EXPECT_FALSE(cursor->Opened());
    EXPECT_EQ(Opens(), 0);
  }
  session.SetRemote(false);
  SetRemoteCursorCalls(previous);
}

TEST(CursorRemote, NeedsTheServerLayer) {
  StartedEngine engine;
  platform::testing::TempDir dir;
  TDataSession& session = engine->AddSession();
  TDataDirectory& directory = session.OpenDirectory("Halcrest", dir.path(), false, false, false);
  session.SetRemote(true);
  // The constructor itself raises, as no remote calls are installed. The cursor is therefore
  // declared inside the lambda, and the count at the end shows that the failed construction left
  // no entry in the directory.
  EXPECT_EQ(RaisedCode([&] { TDataCursor cursor(directory, false); }), DUVEZE_REMOTEUNKNOWN);
  session.SetRemote(false);
  EXPECT_EQ(directory.CursorCount(), 0u);
}

}  // namespace
}  // namespace engine::testing
