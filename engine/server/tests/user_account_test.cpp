// What a user's sessions keep between requests is charged to the user's
// accounts of memory and temporary disk: a session that keeps statements,
// results, cursors, filters and BLOB values is refused (11016) once the
// account is full, never holds more than the account, and gives everything
// back when it ends, by logout or as a lost session.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_stream.h"
#include "engine/expressions/expression_tree.h"
#include "engine/cursors/remote/remote_param_record.h"
#include "engine/foundation/core/custom_function_params.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/server/tests/remote_test_support.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "platform/byte_order.h"

namespace engine::server_test {
namespace {

using namespace std::chrono_literals;

// A new statement of `directory` prepared with `sql`, and executed when
// asked, kept open: the code of the first request refused.
int KeepStatement(RawClient& client, uint32_t directory, std::string_view sql, bool execute) {
  int code = WithHandle(client, REQUEST_CREATESTMT, directory);
  if (code != 0) return code;
  const uint32_t statement = client.Reply().ReadU32();
  code = PrepareRaw(client, statement, sql);
  if (code != 0 || !execute) return code;
  return ExecuteRaw(client, statement);
}

// A SELECT with a long IN list: a large tree for a short text.
std::string LongInList(int values) {
  std::string sql = "SELECT * FROM Items WHERE Items.Key IN (";
  for (int n = 0; n < values; ++n) sql += (n == 0 ? "" : ",") + std::to_string(n);
  return sql + ")";
}

// The bytes of the files in `folder` other than lock files.
int64_t WorkFileBytes(const std::string& folder) {
  int64_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() != ".lck") bytes += entry.file_size();
  }
  return bytes;
}

class UserAccountTest : public SalesServerFixture {
 protected:
  int64_t Used(TAccountKind kind) { return server_->Accounts().Used(kind, "dave"); }
};

TEST_F(UserAccountTest, AReadOnlySessionKeepsWithinItsAccountsAndGivesAllBackWhenItEnds) {
  const std::string temp = dir_ + "/temp";
  const struct {
    const char* how;
    bool lost;
  } cases[] = {{"logout", false}, {"lost session", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    server_->Accounts().SetUserLimit(TAccountKind::Memory, int64_t{1} << 40);
    server_->Accounts().SetUserLimit(TAccountKind::TempDisk, int64_t{1} << 40);
    auto client = LoggedInClient("dave", "dive");
    uint32_t sales = 0;
    ASSERT_EQ(OpenDataDir(*client, "Sales", &sales), 0);

    // One sorted result, kept: the files of its result table are charged.
    ASSERT_EQ(KeepStatement(*client, sales, "SELECT * FROM Items ORDER BY Name DESC", true), 0);
    const int64_t one_result = Used(TAccountKind::TempDisk);
    ASSERT_GT(one_result, 0);
    EXPECT_GE(one_result, WorkFileBytes(temp));
    // One long IN list, kept: its tree is charged as it was built.
    ASSERT_EQ(KeepStatement(*client, sales, LongInList(1000), false), 0);
    const int64_t one_list = Used(TAccountKind::Memory);
    ASSERT_GT(one_list, 1000 * 100);

    // Each account refuses once full, and holds no more than its limit:
    // the memory account with more lists, the disk account with more
    // results (each measured with the other unbounded, since a SELECT's
    // preparation makes its result table).
    const int64_t memory_limit = one_list * 3 + one_list / 2;
    server_->Accounts().SetUserLimit(TAccountKind::Memory, memory_limit);
    int lists = 1;
    int code = 0;
    for (int n = 0; n < 10 && code == 0; ++n) {
      code = KeepStatement(*client, sales, LongInList(1000), false);
      if (code == 0) ++lists;
      EXPECT_LE(Used(TAccountKind::Memory), memory_limit);
    }
    EXPECT_EQ(code, DUVEZE_OSENOMEM);
    EXPECT_EQ(lists, 3);
    server_->Accounts().SetUserLimit(TAccountKind::Memory, int64_t{1} << 40);
    const int64_t disk_limit = Used(TAccountKind::TempDisk) + one_result * 4;
    server_->Accounts().SetUserLimit(TAccountKind::TempDisk, disk_limit);
    int results = 0;
    code = 0;
    for (int n = 0; n < 20 && code == 0; ++n) {
      code = KeepStatement(*client, sales, "SELECT * FROM Items ORDER BY Name DESC", true);
      if (code == 0) ++results;
      EXPECT_LE(Used(TAccountKind::TempDisk), disk_limit);
      EXPECT_LE(WorkFileBytes(temp), disk_limit);
    }
    EXPECT_EQ(code, DUVEZE_OSENOMEM);
    EXPECT_GE(results, 1);
    // A session of another user is not refused.
    auto other = LoggedInClient("carol", "word");
    uint32_t other_sales = 0;
    ASSERT_EQ(OpenDataDir(*other, "Sales", &other_sales), 0);
    EXPECT_EQ(KeepStatement(*other, other_sales, LongInList(1000), true), 0);
    EXPECT_GT(server_->Accounts().Used(TAccountKind::Memory, "carol"), 0);
    EXPECT_TRUE(other->Logout());

    if (c.lost) {
      server_->SetReconnectGrace(100ms);
      client.reset();  // the connection drops without a logout
    } else {
      EXPECT_TRUE(client->Logout());
    }
    EXPECT_TRUE(Eventually([&] { return Used(TAccountKind::Memory) == 0 && Used(TAccountKind::TempDisk) == 0; }));
    EXPECT_TRUE(Eventually([&] { return WorkFileBytes(temp) == 0; }));
    EXPECT_EQ(server_->Accounts().TotalUsed(TAccountKind::Memory), 0);
    EXPECT_EQ(server_->Accounts().TotalUsed(TAccountKind::TempDisk), 0);
  }
}

// The temporary disk account meters a statement's private result only:
// the target of SELECT ... INTO is a table of the user's database, built
// whole whatever room the account has left.
TEST_F(UserAccountTest, ASelectIntoTargetIsNotTemporaryDisk) {
  server_->Accounts().SetUserLimit(TAccountKind::TempDisk, 1);
  auto client = LoggedInClient("carol", "word");
  uint32_t sales = 0;
  ASSERT_EQ(OpenDataDir(*client, "Sales", &sales), 0);
  EXPECT_EQ(KeepStatement(*client, sales, "SELECT * INTO Copied FROM Items", true), 0);
  EXPECT_EQ(KeepStatement(*client, sales, "SELECT * FROM Items ORDER BY Name DESC", true), DUVEZE_OSENOMEM);
  EXPECT_TRUE(client->Logout());
  TDataSession& local = engine_.AddSession();
  TDataDirectory& directory = local.OpenDirectory("Check", database_dir_, false, false, false);
  {
    TDataCursor cursor(directory, false);
    cursor.SetTableName("Copied");
    cursor.OpenCursor(false);
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<uint32_t>(kSalesItems));
  }
  local.CloseDirectory(&directory, true);
  engine_.RemoveSession(&local);
}

// The server's total bounds every user together; a table stream is held
// from the account before it is built.
TEST_F(UserAccountTest, TheTotalBoundsAllUsersAndAStreamIsRefusedBeforeItIsBuilt) {
  auto dave = LoggedInClient("dave", "dive");
  uint32_t sales = 0;
  ASSERT_EQ(OpenDataDir(*dave, "Sales", &sales), 0);
  ASSERT_EQ(KeepStatement(*dave, sales, LongInList(1000), false), 0);
  const int64_t one_list = Used(TAccountKind::Memory);
  server_->Accounts().SetTotalLimit(TAccountKind::Memory, one_list * 2 + one_list / 2);
  auto carol = LoggedInClient("carol", "word");
  uint32_t carols = 0;
  ASSERT_EQ(OpenDataDir(*carol, "Sales", &carols), 0);
  EXPECT_EQ(KeepStatement(*carol, carols, LongInList(1000), false), 0);
  EXPECT_EQ(KeepStatement(*carol, carols, LongInList(1000), false), DUVEZE_OSENOMEM);
  EXPECT_LE(server_->Accounts().TotalUsed(TAccountKind::Memory), one_list * 2 + one_list / 2);
  EXPECT_TRUE(carol->Logout());

  // A stream the account cannot hold is refused, whatever the frame budget.
  server_->Accounts().SetTotalLimit(TAccountKind::Memory, int64_t{1} << 40);
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "dave", "dive");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  {
    TDataCursor cursor(directory, false);
    cursor.SetTableName("Items");
    cursor.OpenCursor(false);
    EXPECT_FALSE(cursor.SaveToStream(0).empty());
    server_->Accounts().SetUserLimit(TAccountKind::Memory, Used(TAccountKind::Memory) + 64);
    try {
      cursor.SaveToStream(0);
      ADD_FAILURE() << "the stream was built";
    } catch (const EDUVEZEEngineError& error) {
      EXPECT_EQ(error.ErrorCode, DUVEZE_OSENOMEM);
    }
    cursor.CloseCursor(false);
  }
  session.CloseDirectory(&directory, false);
  session.Logout();
  EXPECT_TRUE(dave->Logout());
  EXPECT_TRUE(Eventually([&] { return server_->Accounts().TotalUsed(TAccountKind::Memory) == 0; }));
}

// Cursors, filters and BLOB values a session keeps are charged to its
// user's memory account as they are opened, added and written: each kind
// is refused (11016) once the account is full, the account never holds
// more than its limit, and a freed or closed cursor and the session's end
// give everything back.
TEST_F(UserAccountTest, CursorsFiltersAndBlobValuesAreChargedAndRefusedPastTheAccount) {
  constexpr uint16_t kNotesField = 4;
  // A table with a BLOB field; its record's layout, and a filter tree of a
  // long IN list, as a client knows them.
  uint16_t record_size = 0;
  uint32_t notes_offset = 0;
  std::vector<uint8_t> in_list;
  {
    TDataSession& local = engine_.AddSession();
    TDataDirectory& directory = local.OpenDirectory("Sales", database_dir_, false, false, false);
    engine::testing::MakeItems(directory, "Noted", true);
    {
      TDataCursor cursor(directory, false);
      cursor.SetTableName("Noted");
      cursor.OpenCursor(false);
      record_size = cursor.RecordSize();
      notes_offset = cursor.GetFieldDesc(kNotesField).Definition.Offset();
      std::string text = "Key IN (";
      for (int n = 0; n < 2000; ++n) text += (n == 0 ? "" : ",") + std::to_string(n);
      TExpToken* parsed = cursor.ParseFilterExpression(text + ")");
      cursor.VerifyFilterExpression(parsed);
      TExpToken* folded = cursor.FoldFilterExpression(parsed, false, false);
      FreeExpression(parsed);
      WriteExpressionToBuffer(folded, in_list, false);
      FreeExpression(folded);
    }
    local.CloseDirectory(&directory, true);
    engine_.RemoveSession(&local);
  }
  const auto add_filter = [&](RawClient& client, uint32_t cursor) {
    return client.Exchange(REQUEST_ADDEXPRFILTER, [&](TFrame& f) {
      f.WriteU32(cursor);
      f.WriteU32(static_cast<uint32_t>(in_list.size()));
      f.WriteParam(in_list);
      f.WriteBool(false);
      f.WriteBool(false);
      f.WriteU8(0);
    });
  };

  auto client = LoggedInClient("carol", "word");
  uint32_t sales = 0;
  ASSERT_EQ(OpenDataDir(*client, "Sales", &sales), 0);
  const auto used = [&] { return server_->Accounts().Used(TAccountKind::Memory, "carol"); };
  const auto set_room = [&](int64_t room) {
    server_->Accounts().SetUserLimit(TAccountKind::Memory, used() + room);
    return used() + room;
  };
  const int64_t empty = used();
  uint32_t kept = 0;
  ASSERT_EQ(CreateCursor(*client, sales, &kept), 0);
  ASSERT_EQ(OpenCursor(*client, kept, "Noted"), 0);
  const int64_t one_cursor = used() - empty;
  ASSERT_GT(one_cursor, int64_t{record_size});

  // Cursors: room for five more open ones and half of another.
  int64_t limit = set_room(one_cursor * 5 + one_cursor / 2);
  std::vector<uint32_t> cursors;
  int opened = 0, code = 0;
  for (int n = 0; n < 50 && code == 0; ++n) {
    uint32_t cursor = 0;
    code = CreateCursor(*client, sales, &cursor);
    if (code == 0) {
      cursors.push_back(cursor);
      code = OpenCursor(*client, cursor, "Noted");
      if (code == 0) ++opened;
    }
    EXPECT_LE(used(), limit);
  }
  EXPECT_EQ(code, DUVEZE_OSENOMEM);
  EXPECT_EQ(opened, 5);
  for (const uint32_t cursor : cursors) EXPECT_EQ(WithHandle(*client, REQUEST_FREECURSOR, cursor), 0);
  EXPECT_EQ(used(), empty + one_cursor);

  // Filters on a cursor of their own, which gives them back when closed.
  server_->Accounts().SetUserLimit(TAccountKind::Memory, int64_t{1} << 40);
  uint32_t filtered = 0;
  ASSERT_EQ(CreateCursor(*client, sales, &filtered), 0);
  ASSERT_EQ(OpenCursor(*client, filtered, "Noted"), 0);
  const int64_t open_two = used();
  ASSERT_EQ(add_filter(*client, filtered), 0);
  const int64_t one_filter = used() - open_two;
  ASSERT_GT(one_filter, int64_t{2000} * 40);
  limit = set_room(one_filter * 2 + one_filter / 2);
  int filters = 0;
  code = 0;
  for (int n = 0; n < 10 && code == 0; ++n) {
    code = add_filter(*client, filtered);
    if (code == 0) ++filters;
    EXPECT_LE(used(), limit);
  }
  EXPECT_EQ(code, DUVEZE_OSENOMEM);
  EXPECT_EQ(filters, 2);
  EXPECT_EQ(WithHandle(*client, REQUEST_CLOSECURSOR, filtered), 0);
  EXPECT_LE(used(), open_two);

  // A BLOB value written in pieces: room for a megabyte.
  limit = set_room(int64_t{1} << 20);
  std::vector<uint8_t> record(record_size, 0);  // a new record: its BLOB opens empty
  ASSERT_EQ(client->Exchange(REQUEST_OPENBLOB,
                             [&](TFrame& f) {
                               f.WriteU32(kept);
                               f.WriteU16(kNotesField);
                               f.WriteParam(record);
                               f.WriteU8(kBlobOpenWrite);
                               f.WriteBool(false);
                               f.WriteBool(false);
                             }),
            0);
  {
    std::vector<uint8_t> echoed(record.size());
    client->Reply().ReadFixed(echoed.data(), echoed.size());
    platform::StoreLE32(record.data() + notes_offset + 1, client->Reply().ReadU32());
  }
  const std::vector<uint8_t> piece(64 << 10, 0x5A);
  uint32_t written = 0;
  code = 0;
  for (int n = 0; n < 64 && code == 0; ++n) {
    code = client->Exchange(REQUEST_PUTBLOB, [&](TFrame& f) {
      f.WriteU32(kept);
      f.WriteU16(kNotesField);
      f.WriteParam(record);
      f.WriteU32(written);
      f.WriteU32(static_cast<uint32_t>(piece.size()));
      f.WriteParam(piece);
      f.WriteBool(false);
    });
    if (code == 0) written += static_cast<uint32_t>(piece.size());
    EXPECT_LE(used(), limit);
  }
  EXPECT_EQ(code, DUVEZE_OSENOMEM);
  EXPECT_GT(written, 0u);
  EXPECT_LE(written, 1u << 20);

  // The session's end gives back all.
  EXPECT_TRUE(client->Logout());
  EXPECT_TRUE(Eventually([&] { return used() == 0; }));
  EXPECT_EQ(server_->Accounts().TotalUsed(TAccountKind::Memory), 0);
}

// The private result table of a SELECT is read by its client and changed
// by nobody: every request that would change its records or BLOBs, and so
// grow it in the temp folder past the account, is refused by its handle,
// while reading it goes on.
TEST_F(UserAccountTest, APrivateResultIsReadAndNeverChangedByItsClient) {
  const std::string temp = dir_ + "/temp";
  auto client = LoggedInClient("dave", "dive");
  uint32_t sales = 0;
  ASSERT_EQ(OpenDataDir(*client, "Sales", &sales), 0);
  ASSERT_EQ(WithHandle(*client, REQUEST_CREATESTMT, sales), 0);
  const uint32_t statement = client->Reply().ReadU32();
  ASSERT_EQ(PrepareRaw(*client, statement, "SELECT * FROM Items ORDER BY Name DESC"), 0);
  // Kind, live, not owned, single star, parameter count, the result's
  // database name and directory handle, then its cursor handle.
  TFrame& prepared = client->Reply();
  for (int n = 0; n < 4; ++n) prepared.ReadU8();
  prepared.ReadU32();
  prepared.ReadString();
  prepared.ReadU32();
  const uint32_t result = prepared.ReadU32();
  ASSERT_EQ(ExecuteRaw(*client, statement), 0);
  const int64_t files = WorkFileBytes(temp);
  ASSERT_GT(files, 0);
  const TRequestCode changes[] = {REQUEST_APPENDRECORD,      REQUEST_MODIFYRECORD,      REQUEST_DELETERECORD,
                                  REQUEST_ADDRECORDBLOCK,    REQUEST_UPDATERECORDBLOCK, REQUEST_DELETERECORDBLOCK,
                                  REQUEST_PUTBLOB,           REQUEST_TRUNCATEBLOB,      REQUEST_EMPTYTABLE,
                                  REQUEST_IMPORTTABLE,       REQUEST_LOADFROMSTREAM,    REQUEST_COPYTABLE,
                                  REQUEST_ADDSECONDARYINDEX, REQUEST_ALTERTABLE,        REQUEST_LOCKTABLE};
  for (const TRequestCode code : changes) {
    SCOPED_TRACE(code);
    EXPECT_EQ(client->Exchange(code,
                               [&](TFrame& f) {
                                 f.WriteU32(result);
                                 if (code == REQUEST_COPYTABLE) {
                                   // Into the result's own folder.
                                   f.WriteString("");
                                   f.WriteString("Goods");
                                   f.WriteBool(true);
                                   f.WriteBool(false);
                                   return;
                                 }
                                 f.WriteParam(std::vector<uint8_t>{});
                                 f.WriteBool(true);
                                 f.WriteBool(false);
                               }),
              DUVEZE_REMOTENOTAUTH);
  }
  EXPECT_EQ(WorkFileBytes(temp), files);
  EXPECT_EQ(WithHandle(*client, REQUEST_SETTOBEGIN, result), 0);
  EXPECT_TRUE(client->Logout());
}

}  // namespace
}  // namespace engine::server_test
