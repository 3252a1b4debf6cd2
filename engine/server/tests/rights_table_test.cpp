// The table of requests and statement kinds and their rights, walked
// whole: every request code of the table and every statement kind, sent by
// a user of each single right (with Read, which opening the database
// needs). Whatever a request keeps, carol, who owns the table, must go on
// changing it at once (her lock waits are cut to a few milliseconds, so a
// wait shows as a failure): unless the user holds a right that changes
// rows, nothing the request keeps may stand in her way. A user who holds
// one does take the record lock, table lock or exclusive open asked for,
// which shows the walk reaches them, and starts the transaction asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_param_record.h"
#include "engine/cursors/tests/param_values.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/server/requests/request_rights.h"
#include "engine/server/tests/remote_test_support.h"
#include "engine/storage/data_directory.h"

namespace engine::server_test {
namespace {

class RightsTableTest : public SalesServerFixture {
 protected:
  // Carol's changes of Items, each of which must pass at once: a record
  // changed, one added and deleted, a transaction begun and committed, and
  // the table opened for that. 0, or the first failure's code.
  int32_t OwnerChanges(TDataSession& owner) {
    return engine::testing::RaisedCode([&] {
      TDataDirectory& directory = owner.OpenDirectory("Sales", "", false, false, false);
      auto cursor = std::make_unique<TDataCursor>(directory, false);
      cursor->SetTableName("Items");
      cursor->OpenCursor(false);
      std::vector<uint8_t> record(cursor->RecordSize());
      const std::vector<uint8_t> probe = engine::testing::ItemRecord(*cursor, 1, "", 0);
      if (!cursor->FindKeyRecord(probe.data(), record.data())) cursor->RaiseError(DUVEZE_RECNOTFOUND);
      cursor->GetCurrentRecord(record.data(), true);
      const int32_t count = ++changes_;
      cursor->SetFieldData(3, record.data(), &count, false);
      cursor->ModifyRecord(record.data());
      std::vector<uint8_t> added = engine::testing::ItemRecord(*cursor, 5000 + changes_, "owner", 0);
      cursor->AppendRecord(added.data());
      cursor->DeleteRecord(added.data());
      directory.StartTransaction(false);
      directory.Commit(false, true, false);
      cursor.reset();
      owner.CloseDirectory(&directory, true);
    });
  }

  int32_t changes_ = 0;
};

// A user's connection with a database, a cursor on Items standing on its
// first record (closed again when `close` is set, so that the user's own
// open does not stand in the way of an exclusive one), another cursor never
// opened, and a statement.
struct UserObjects {
  uint32_t Directory = 0;
  uint32_t Cursor = 0;
  uint32_t Closed = 0;
  uint32_t Statement = 0;
  std::vector<uint8_t> Bookmark;
  std::vector<uint8_t> Record;
};

UserObjects MakeObjects(RawClient& client, bool close) {
  UserObjects made;
  EXPECT_EQ(OpenDataDir(client, "Sales", &made.Directory), 0);
  EXPECT_EQ(CreateCursor(client, made.Directory, &made.Cursor), 0);
  EXPECT_EQ(OpenCursor(client, made.Cursor), 0);
  EXPECT_EQ(CreateCursor(client, made.Directory, &made.Closed), 0);
  EXPECT_EQ(WithHandle(client, REQUEST_CREATESTMT, made.Directory), 0);
  made.Statement = client.Reply().ReadU32();
  EXPECT_EQ(WithHandle(client, REQUEST_SETTOBEGIN, made.Cursor), 0);
  // The first record and the state after it: the bookmark of the position.
  EXPECT_EQ(client.Exchange(REQUEST_GETNEXTRECORD,
                            [&](TFrame& f) {
                              f.WriteU32(made.Cursor);
                              f.WriteParam(std::vector<uint8_t>(4, 0));
                              f.WriteBool(true);
                              f.WriteBool(false);
                              f.WriteU32(1);
                            }),
            0);
  TFrame& reply = client.Reply();
  EXPECT_EQ(reply.ReadU16(), 0);
  for (int n = 0; n < 5; ++n) reply.ReadU32();
  reply.ReadDouble();
  reply.ReadU32();
  reply.ReadBytes(made.Bookmark, 256);
  reply.ReadBool();
  reply.ReadBool();
  reply.ReadBytes(made.Record, 1u << 16);
  if (close) { EXPECT_EQ(WithHandle(client, REQUEST_CLOSECURSOR, made.Cursor), 0); }
  return made;
}

void WritePosition(TFrame& f, const UserObjects& objects) {
  f.WriteParam(objects.Bookmark);
  f.WriteBool(false);
  f.WriteBool(false);
}

// The request of `row` as the walk sends it: those that can keep something
// asking to keep it, the others their object and a position, which is as
// far as most of them read before they refuse or do their work.
void WriteRequest(TFrame& f, const TDataRequestRow& row, const UserObjects& objects) {
  switch (row.Code) {
    case REQUEST_OPENCURSOR:
      f.WriteU32(objects.Closed);
      f.WriteString("Items");
      f.WriteBool(true);  // exclusive
      f.WriteBool(false);
      return;
    case REQUEST_GETCURRECORD:
      f.WriteU32(objects.Cursor);
      WritePosition(f, objects);
      f.WriteParam(objects.Record);
      f.WriteBool(true);  // lock
      return;
    case REQUEST_STARTTRANS:
      f.WriteU32(objects.Directory);
      f.WriteU32(0);  // every open table
      return;
    default: break;
  }
  switch (row.Object) {
    case TRequestObject::kDirectory: f.WriteU32(objects.Directory); break;
    case TRequestObject::kCursor:
      f.WriteU32(objects.Cursor);
      WritePosition(f, objects);
      break;
    case TRequestObject::kStatement: f.WriteU32(objects.Statement); break;
    case TRequestObject::kNone: break;
  }
}

// What the walk asks a user who may change rows to keep, and so what shows
// in carol's way.
bool AsksToKeep(TRequestCode code) {
  return code == REQUEST_OPENCURSOR || code == REQUEST_GETCURRECORD || code == REQUEST_LOCKTABLE ||
         code == REQUEST_STARTTRANS;
}

// One statement of each kind that has a text.
struct KindCase {
  TStatementKind Kind;
  const char* Sql;
};
const KindCase kKindCases[] = {
    {kStatementSelect, "SELECT * FROM Items EXCLUSIVE"},
    {kStatementInsert, "INSERT INTO Items (Key) VALUES (900)"},
    {kStatementUpdate, "UPDATE Items SET Count = 1 WHERE Key = 900"},
    {kStatementDelete, "DELETE FROM Items WHERE Key = 900"},
    {kStatementCreateTable, "CREATE TABLE Scratch (A INTEGER)"},
    {kStatementAlterTable, "ALTER TABLE Scratch ADD B INTEGER"},
    {kStatementEmptyTable, "EMPTY TABLE Scratch"},
    {kStatementOptimizeTable, "OPTIMIZE TABLE Scratch"},
    {kStatementExportTable, "EXPORT TABLE Scratch TO \"scratch.txt\""},
    {kStatementImportTable, "IMPORT TABLE Scratch FROM \"scratch.txt\""},
    {kStatementVerifyTable, "VERIFY TABLE Scratch"},
    {kStatementRepairTable, "REPAIR TABLE Scratch"},
    {kStatementUpgradeTable, "UPGRADE TABLE Scratch"},
    {kStatementCreateIndex, "CREATE INDEX ByA ON Scratch (A)"},
    {kStatementDropIndex, "DROP INDEX Scratch.ByA"},
    {kStatementRenameTable, "RENAME TABLE Scratch TO Scratch2"},
    {kStatementDropTable, "DROP TABLE Scratch2"},
    {kStatementStartTransaction, "START TRANSACTION"},
    {kStatementRollback, "ROLLBACK"},
    {kStatementCommit, "COMMIT"},
};

TEST_F(RightsTableTest, NothingAReaderKeepsStandsInTheOwnersWay) {
  TConfiguration& config = server_->Configuration();
  ClientEngine client;
  TDataSession& owner = client.LoggedIn(port_, "carol", "word");
  owner.SetLockRetryCount(1);
  owner.SetLockWaitTime(5);
  ASSERT_EQ(OwnerChanges(owner), 0);
  // The statement kinds without a text are in the table all the same.
  for (TStatementKind kind = kStatementNone; kind <= kLastStatementKind; ++kind) {
    const TStatementRights rights = StatementRights(kind);
    EXPECT_EQ(rights.Holds != kHoldsNothing, kind == kStatementStartTransaction) << int{kind};
  }
  for (uint8_t right = 0; right < kDatabaseRightCount; ++right) {
    const std::string user = "u" + std::to_string(right);
    const uint32_t rights = RightBit(drRead) | RightBit(static_cast<TDatabaseRight>(right));
    ASSERT_TRUE(config.AddUser(user, "pw", 5, false, ""));
    ASSERT_TRUE(config.AddDatabaseUser("Sales", user, rights));
    const bool changes_rows = (rights & kRowChangeRights) != 0;
    for (const TDataRequestRow& row : DataRequestRows()) {
      SCOPED_TRACE(user + " request " + std::to_string(row.Code));
      auto walker = LoggedInClient(user, "pw");
      const UserObjects objects = MakeObjects(*walker, row.Code == REQUEST_OPENCURSOR);
      const int code = walker->Exchange(row.Code, [&](TFrame& f) { WriteRequest(f, row, objects); });
      ASSERT_NE(code, -1);  // answered
      // A transaction makes carol's wait for the transaction lock, which her
      // lock settings do not cut short: with the right, it is not tried.
      const bool waits = changes_rows && row.Code == REQUEST_STARTTRANS;
      const int32_t owner_code = waits ? 0 : OwnerChanges(owner);
      if (!changes_rows) {
        EXPECT_EQ(owner_code, 0);
        // What keeps others out is refused as such, not for a malformed request.
        if (AsksToKeep(row.Code)) { EXPECT_EQ(code, DUVEZE_REMOTENOTAUTH); }
      } else if (AsksToKeep(row.Code)) {
        EXPECT_EQ(code, 0);
        if (!waits) { EXPECT_NE(owner_code, 0); }
      }
      // The logout lets go of everything.
      walker->Logout();
      walker.reset();
      ASSERT_TRUE(Eventually([&] { return OwnerChanges(owner) == 0; }));
    }
    for (const KindCase& c : kKindCases) {
      SCOPED_TRACE(user + " statement " + c.Sql);
      auto walker = LoggedInClient(user, "pw");
      uint32_t directory = 0;
      ASSERT_EQ(OpenDataDir(*walker, "Sales", &directory), 0);
      ASSERT_EQ(WithHandle(*walker, REQUEST_CREATESTMT, directory), 0);
      const uint32_t statement = walker->Reply().ReadU32();
      int code = PrepareRaw(*walker, statement, c.Sql);
      if (code == 0) {
        code = ExecuteRaw(*walker, statement);
      }
      const TStatementRights kind = StatementRights(c.Kind);
      if (!changes_rows) {
        EXPECT_EQ(OwnerChanges(owner), 0);
        if (kind.Holds != kHoldsNothing) { EXPECT_EQ(code, DUVEZE_REMOTENOTAUTH); }
      } else if (kind.Holds != kHoldsNothing) {
        EXPECT_EQ(code, 0);  // its transaction, as above, is not waited for
      }
      walker->Logout();
      walker.reset();
      ASSERT_TRUE(Eventually([&] { return OwnerChanges(owner) == 0; }));
    }
  }
  owner.Logout();
}

}  // namespace
}  // namespace engine::server_test
