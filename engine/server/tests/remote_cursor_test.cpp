// Directories and cursors of a remote session against a server in this
// process: a configured database whose tables a local session filled, the
// in-memory database per client identity, and the handles a client may
// and may not name.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/server/session_handles.h"
#include "engine/server/tests/remote_test_support.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"

namespace engine::server_test {
namespace {

// The rows the fixture put in Items. The mirror test expects this one number as the table's count,
// the cursor's count and the physical count alike, so a row added to or deleted from the shared
// table would break all three.
constexpr int kItemRows = SalesServerFixture::kSalesItems;
// The request code the tests borrow for their own reports: a handler set on the server takes the
// place of its usual answer. Two tests below set a handler with another reply layout, and
// HandleCounts must not be called in those.
constexpr TRequestCode kHandleReport = REQUEST_GETSERVERDESC;

// Adds to the sales fixture a way to ask the server what it holds. SetUp puts a counting handler
// on the server, HandleCounts sends the request that reaches it, and OpenItems makes the cursors
// whose handles are counted.
class RemoteCursorTest : public SalesServerFixture {
 protected:
  void SetUp() override {
    SalesServerFixture::SetUp();
    // Reports the live handles of the asking session: directories, cursors.
    server_->SetRequestHandlerForTest(kHandleReport, [](TServerThread& thread) {
      // The table of the session that asked, so handles held by other clients never enter the
      // counts.
      TSessionHandles& handles = thread.ServerSession()->Handles();
      thread.BeginReply(kReplySuccess);
      thread.Reply().WriteU32(static_cast<uint32_t>(handles.Count(THandleKind::Directory)));
      thread.Reply().WriteU32(static_cast<uint32_t>(handles.Count(THandleKind::Cursor)));
      thread.FinishReply();
    });
  }

  // The server's live directory and cursor handles of `session`.
  std::pair<uint32_t, uint32_t> HandleCounts(TDataSession& session) {
    std::pair<uint32_t, uint32_t> counts;
    // The two numbers are read in the order the handler wrote them, directories before cursors:
    // (1, 2) means one directory and two cursors.
    session.RunRequest(kHandleReport, {}, [&](TFrame& reply) {
      counts.first = reply.ReadU32();
      counts.second = reply.ReadU32();
    });
    return counts;
  }

  // The caller owns the cursor. Destroying it also frees its handle on the server, which the
  // mirror test relies on when its inner block ends.
  std::unique_ptr<TDataCursor> OpenItems(TDataDirectory& directory) {
    auto cursor = std::make_unique<TDataCursor>(directory, false);
    cursor->SetTableName("Items");
    cursor->OpenCursor(false);
    return cursor;
  }
};

// --- Tests ------------------------------------------------------------------------------------

TEST_F(RemoteCursorTest, RemoteCursorMirrorsTheServerTable) {
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "bob", "pass");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  EXPECT_NE(directory.ServerHandle, 0u);
  EXPECT_FALSE(directory.ReadOnly);
  // A second open of the database is counted by the client alone.
  EXPECT_EQ(&session.OpenDirectory("sales", "", false, false, false), &directory);
  // Two opens on the client, under names that differ in case, still make one handle on the server,
  // and no cursor yet.
  EXPECT_EQ(HandleCounts(session), std::make_pair(1u, 0u));

  {
    // The table's headers come with the first open only: a server that sent
    // them again, or not at all, would leave a reply not read to its end.
    auto first = OpenItems(directory);
    auto second = OpenItems(directory);
    // Both cursors share one client table, and its count of remote opens goes to 2.
    EXPECT_EQ(first->Table(), second->Table());
    EXPECT_EQ(first->Table()->RemoteCursorOpens, 2u);
    for (TDataCursor* cursor : {first.get(), second.get()}) {
      EXPECT_EQ(cursor->FieldCount(), 3);
      EXPECT_EQ(cursor->RecordSize(), local_record_size_);
      EXPECT_EQ(cursor->GetFieldDesc(2).Definition.Name(), "Name");
      EXPECT_EQ(cursor->GetIndexDef(1).Name(), "ByName");
      EXPECT_EQ(cursor->GetTableRecordCount(), static_cast<uint32_t>(kItemRows));
      EXPECT_EQ(cursor->GetRecordCount(), static_cast<uint32_t>(kItemRows));
      EXPECT_EQ(cursor->GetPhysicalRecordCount(), static_cast<uint32_t>(kItemRows));
      // A cursor just opened stands before the first record: physical number 0, at the beginning
      // and not at the end. Its bookmark already has the full key length.
      EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 0u);
      EXPECT_TRUE(cursor->Bof());
      EXPECT_FALSE(cursor->Eof());
      EXPECT_EQ(cursor->GetBookmark().size(), cursor->GetKeyLength());
    }
    // The shared table does not mean a shared handle: each of the two client cursors has its own
    // on the server.
    EXPECT_EQ(HandleCounts(session), std::make_pair(1u, 2u));

    // Closed and opened again, the table has no remote cursor open: the
    // headers come again.
    first->CloseCursor(false);
    second->CloseCursor(false);
    // Closing lets go of the table but keeps the cursor object and its table name, so the same
    // object can be opened again below.
    EXPECT_EQ(first->Table(), nullptr);
    first->OpenCursor(false);
    EXPECT_EQ(first->GetTableRecordCount(), static_cast<uint32_t>(kItemRows));
  }
  // The block's end destroyed both cursors, the reopened one and the one left closed, and both
  // handles went; the directory's stays.
  EXPECT_EQ(HandleCounts(session), std::make_pair(1u, 0u));
  // Undoes only the second open. The server still counts one directory, and its handle goes with
  // the next close, which matches the first open.
  session.CloseDirectory(&directory, false);
  EXPECT_EQ(HandleCounts(session), std::make_pair(1u, 0u));
  session.CloseDirectory(&directory, false);
  EXPECT_EQ(HandleCounts(session), std::make_pair(0u, 0u));
  session.Logout();
}

TEST_F(RemoteCursorTest, RightsDecideWhatAUserSees) {
  ClientEngine client;
  {
    TDataSession& eve = client.LoggedIn(port_, "eve", "eden");
    for (const char* name : {"Elsewhere", "Sales"}) {
      // Both names raise the same code, so eve cannot tell from the answer whether one of them is
      // a database she has no rights to.
      EXPECT_EQ(engine::testing::RaisedCode([&] { eve.OpenDirectory(name, "", false, false, false); }),
                DUVEZE_REMOTENODB)
          << name;
    }
    // A refused open leaves no directory behind in the client's session.
    EXPECT_TRUE(eve.Directories().empty());
    eve.Logout();
  }
  // Read alone: the table comes read-only.
  TDataSession& dave = client.LoggedIn(port_, "dave", "dive");
  TDataDirectory& directory = dave.OpenDirectory("Sales", "", false, false, false);
  auto cursor = OpenItems(directory);
  EXPECT_TRUE(cursor->Table()->ReadOnly());
  EXPECT_TRUE(cursor->ReadOnly);
  // This flag stays false although the two above are set: it does not tell whether the user's
  // rights allow changes.
  EXPECT_FALSE(cursor->TableReadOnly());
  dave.Logout();
}

TEST_F(RemoteCursorTest, MemoryIsPrivateToEachClientProcess) {
  // Reports the path of the asking session's directory handle.
  server_->SetRequestHandlerForTest(kHandleReport, [](TServerThread& thread) {
    const uint32_t handle = thread.Request().ReadU32();
    // The lookup checks the kind as well as the number. A null result is reported as "?" with
    // rights 0, which fails the checks on path and rights below instead of crashing the handler.
    auto* directory = thread.ServerSession()->Handles().Get<TDataDirectory>(handle, THandleKind::Directory);
    thread.BeginReply(kReplySuccess);
    thread.Reply().WriteString(directory ? directory->Path() : "?");
    thread.Reply().WriteU32(directory ? directory->Rights : 0);
    thread.FinishReply();
  });
  struct Case {
    std::string_view identity;
    std::string_view name;
  };
  // The first and third cases share an identity and differ only in the case and the blanks around
  // the name, so they must reach the same path; the second differs in identity and must not.
  const Case cases[] = {{"HOSTA111", "Memory"}, {"HOSTB222", "MEMORY"}, {"HOSTA111", " memory "}};
  std::vector<std::string> paths;
  // Keeps every client connected until the test ends, so the three sessions exist side by side
  // when their paths are compared.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const Case& c : cases) {
    clients.push_back(LoggedInClient("carol", "word", c.identity));
    RawClient& raw = *clients.back();
    uint32_t handle = 0;
    ASSERT_EQ(OpenDataDir(raw, c.name, &handle), 0) << c.identity;
    ASSERT_EQ(WithHandle(raw, kHandleReport, handle), 0);
    paths.push_back(raw.Reply().ReadString());
    EXPECT_EQ(raw.Reply().ReadU32(), kAllDatabaseRights);
    // The client's identity is part of the path, which is what keeps two clients' in-memory
    // databases apart.
    EXPECT_NE(paths.back().find(c.identity), std::string::npos) << paths.back();
  }
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_EQ(paths[0], paths[2]);
}

// Builds live and dead handles of both kinds in two sessions, then names each where it does not
// belong. Every such request must be refused and must leave the objects as they were.
TEST_F(RemoteCursorTest, HandlesOfAnotherKindSessionOrTimeAreRefused) {
  auto a = LoggedInClient("carol", "word");
  auto b = LoggedInClient("carol", "word", "OTHERHOST77");
  uint32_t dir_a = 0, dir_b = 0, cursor_a = 0, cursor_b = 0, closed_dir = 0, freed_cursor = 0;
  ASSERT_EQ(OpenDataDir(*a, "Sales", &dir_a), 0);
  ASSERT_EQ(OpenDataDir(*b, "Sales", &dir_b), 0);
  ASSERT_EQ(CreateCursor(*a, dir_a, &cursor_a), 0);
  ASSERT_EQ(CreateCursor(*b, dir_b, &cursor_b), 0);
  ASSERT_EQ(OpenDataDir(*a, "Memory", &closed_dir), 0);
  ASSERT_EQ(WithHandle(*a, REQUEST_CLOSEDATADIR, closed_dir), 0);
  ASSERT_EQ(CreateCursor(*a, dir_a, &freed_cursor), 0);
  ASSERT_EQ(WithHandle(*a, REQUEST_FREECURSOR, freed_cursor), 0);
  // The cursor was created after the directory was closed. Had it been given the directory's old
  // number, the closed handle would name something else.
  EXPECT_NE(closed_dir, freed_cursor);

  struct Case {
    const char* what;
    TRequestCode code;
    uint32_t handle;
  };
  // The rows on another session's handles need numbers that do not repeat between sessions: if
  // dir_b equalled dir_a, session a would be answered with its own directory. The freed cursor is
  // tried with a close, not a free, because a repeated free is answered as done.
  const Case cases[] = {
      {"a directory closed before", REQUEST_CLOSEDATADIR, closed_dir},
      {"a directory closed before, for a cursor", REQUEST_CREATECURSOR, closed_dir},
      {"no handle", REQUEST_CLOSEDATADIR, 0},
      {"another session's directory", REQUEST_CREATECURSOR, dir_b},
      {"another session's directory, closed", REQUEST_CLOSEDATADIR, dir_b},
      {"a cursor for a directory", REQUEST_CREATECURSOR, cursor_a},
      {"a cursor closed as a directory", REQUEST_CLOSEDATADIR, cursor_a},
      {"a directory as a cursor", REQUEST_OPENCURSOR, dir_a},
      {"a directory freed as a cursor", REQUEST_FREECURSOR, dir_a},
      {"a cursor freed before", REQUEST_CLOSECURSOR, freed_cursor},
      {"another session's cursor", REQUEST_FREECURSOR, cursor_b},
      {"another session's cursor, opened", REQUEST_OPENCURSOR, cursor_b},
  };
  for (const Case& c : cases) {
    // An open request carries a table name and two flags after the handle, so it has its own
    // helper; the other codes here take the handle alone.
    const int code = c.code == REQUEST_OPENCURSOR ? OpenCursor(*a, c.handle) : WithHandle(*a, c.code, c.handle);
    EXPECT_EQ(code, DUVEZE_REMOTEINVREQUEST) << c.what;
  }
  // Nothing was changed: both sessions' objects still serve.
  EXPECT_EQ(OpenCursor(*a, cursor_a), 0);
  EXPECT_EQ(OpenCursor(*b, cursor_b), 0);
  EXPECT_EQ(WithHandle(*b, REQUEST_FREECURSOR, cursor_b), 0);
  EXPECT_EQ(WithHandle(*b, REQUEST_CLOSEDATADIR, dir_b), 0);
  // Closed while cursor_a is still open on it, which the last check needs.
  EXPECT_EQ(WithHandle(*a, REQUEST_CLOSEDATADIR, dir_a), 0);
  // A closed directory took its cursors with it.
  EXPECT_EQ(WithHandle(*a, REQUEST_CLOSECURSOR, cursor_a), DUVEZE_REMOTEINVREQUEST);
}

// A free sent again after its reply was lost (the client reconnects and
// resends it) is answered as done, for the session that freed the handle
// and the kind it freed; a handle that other session freed, that left with
// its directory, or that was never issued is still refused.
TEST_F(RemoteCursorTest, AFreeSentAgainIsDoneOnlyForItsOwnSession) {
  auto a = LoggedInClient("carol", "word");
  auto b = LoggedInClient("carol", "word", "OTHERHOST77");
  uint32_t dir_a = 0, dir_b = 0, cursor = 0, statement = 0, cursor_b = 0, taken_dir = 0, taken_cursor = 0;
  ASSERT_EQ(OpenDataDir(*a, "Sales", &dir_a), 0);
  ASSERT_EQ(OpenDataDir(*b, "Sales", &dir_b), 0);
  ASSERT_EQ(CreateCursor(*a, dir_a, &cursor), 0);
  ASSERT_EQ(WithHandle(*a, REQUEST_CREATESTMT, dir_a), 0);
  // The reply to the create request holds the statement's handle, and it must be read before the
  // next exchange on this client.
  statement = a->Reply().ReadU32();
  ASSERT_EQ(CreateCursor(*b, dir_b, &cursor_b), 0);
  ASSERT_EQ(OpenDataDir(*a, "Memory", &taken_dir), 0);
  // This cursor is never freed by a request. It goes when its directory is closed on the next
  // line, so a later free of it is not a repeat and must be refused.
  ASSERT_EQ(CreateCursor(*a, taken_dir, &taken_cursor), 0);
  ASSERT_EQ(WithHandle(*a, REQUEST_CLOSEDATADIR, taken_dir), 0);
  ASSERT_EQ(WithHandle(*a, REQUEST_FREECURSOR, cursor), 0);
  ASSERT_EQ(WithHandle(*a, REQUEST_FREESTMT, statement), 0);
  ASSERT_EQ(WithHandle(*b, REQUEST_FREECURSOR, cursor_b), 0);

  struct Case {
    const char* what;
    RawClient* client;
    TRequestCode code;
    uint32_t handle;
    int expected;
  };
  // The rows run in order on the same sessions. The third free of the cursor shows that answering
  // a repeat does not use up the server's memory of it, and the rows after it that the memory
  // holds for that kind, that request and that session only.
  const Case cases[] = {
      {"a cursor freed again", a.get(), REQUEST_FREECURSOR, cursor, 0},
      {"a statement freed again", a.get(), REQUEST_FREESTMT, statement, 0},
      {"a cursor freed again, a third time", a.get(), REQUEST_FREECURSOR, cursor, 0},
      {"a freed cursor freed as a statement", a.get(), REQUEST_FREESTMT, cursor, DUVEZE_REMOTEINVREQUEST},
      {"a freed statement freed as a cursor", a.get(), REQUEST_FREECURSOR, statement, DUVEZE_REMOTEINVREQUEST},
      {"a freed cursor closed", a.get(), REQUEST_CLOSECURSOR, cursor, DUVEZE_REMOTEINVREQUEST},
      {"another session's freed cursor", a.get(), REQUEST_FREECURSOR, cursor_b, DUVEZE_REMOTEINVREQUEST},
      {"a cursor freed by another session", b.get(), REQUEST_FREECURSOR, cursor, DUVEZE_REMOTEINVREQUEST},
      {"a cursor that left with its directory", a.get(), REQUEST_FREECURSOR, taken_cursor, DUVEZE_REMOTEINVREQUEST},
      {"a number never issued", a.get(), REQUEST_FREECURSOR, cursor_b + 100000, DUVEZE_REMOTEINVREQUEST},
      {"no handle", a.get(), REQUEST_FREESTMT, 0, DUVEZE_REMOTEINVREQUEST},
  };
  for (const Case& c : cases) EXPECT_EQ(WithHandle(*c.client, c.code, c.handle), c.expected) << c.what;
  EXPECT_EQ(WithHandle(*a, REQUEST_CLOSEDATADIR, dir_a), 0);
  EXPECT_EQ(WithHandle(*b, REQUEST_CLOSEDATADIR, dir_b), 0);
}

// With the cap at 2, the session is granted one directory and two cursors, and the third cursor is
// refused.
TEST_F(RemoteCursorTest, OneHandleOverTheCapIsRefusedAndLogged) {
  server_->SetMaxSessionHandles(2);
  auto client = LoggedInClient("bob", "pass");
  uint32_t directory = 0, first = 0;
  ASSERT_EQ(OpenDataDir(*client, "Sales", &directory), 0);
  ASSERT_EQ(CreateCursor(*client, directory, &first), 0);
  ASSERT_EQ(CreateCursor(*client, directory), 0);
  EXPECT_EQ(CreateCursor(*client, directory), DUVEZE_REMOTEINVREQUEST);
  // The client gets the same code as for a bad handle, so only the log tells that the limit was
  // the reason.
  EXPECT_TRUE(WaitForLog("Session handle limit reached"));
  // A freed one makes room again.
  ASSERT_EQ(WithHandle(*client, REQUEST_FREECURSOR, first), 0);
  EXPECT_EQ(CreateCursor(*client, directory), 0);
}

}  // namespace
}  // namespace engine::server_test

namespace engine::server_test {
namespace {

TEST_F(RemoteCursorTest, AnEncryptedTableOpensWithAPasswordTheServerHolds) {
  {
    // The encrypted table is made by a local session straight in the database's folder. The table,
    // directory and session are all let go before the client connects, so the opens below are the
    // remote session's own.
    TDataSession& local = engine_.AddSession();
    TDataDirectory& directory = local.OpenDirectory("Sales", database_dir_, false, false, false);
    const std::vector<TFieldDefinition> fields = engine::testing::ItemFields(false);
    TTableProperties properties;
    properties.Encrypted = true;
    properties.Password = "hush";
    TDataTable& table =
        directory.CreateTable("Secret", false, fields, engine::testing::ItemIndexes(fields), properties);
    directory.CloseTable(&table, false, false, false, false);
    local.CloseDirectory(&directory, true);
    engine_.RemoveSession(&local);
  }
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "bob", "pass");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  TDataCursor cursor(directory, false);
  cursor.SetTableName("Secret");
  // Without the password the open is refused, but the cursor stays usable: the same object opens
  // once the session has been given the password.
  EXPECT_EQ(engine::testing::RaisedCode([&] { cursor.OpenCursor(false); }), DUVEZE_NOTSUFFTABLERIGHTS);
  session.AddPassword("hush");
  cursor.OpenCursor(false);
  EXPECT_TRUE(cursor.IsTableEncrypted());
  EXPECT_EQ(cursor.GetTablePassword(), "hush");
  cursor.CloseCursor(false);
  session.Logout();
}

}  // namespace
}  // namespace engine::server_test

namespace engine::server_test {
namespace {

// Raw requests are used because a client session would count the second open itself and send
// nothing. Here each open reaches the server and gets a handle of its own on one shared directory.
TEST_F(RemoteCursorTest, EachOpenOfADatabaseIsClosedOnce) {
  // Reports the asking session's open directories and their use counts.
  server_->SetRequestHandlerForTest(kHandleReport, [](TServerThread& thread) {
    const auto& directories = thread.ServerSession()->EngineSession().Directories();
    thread.BeginReply(kReplySuccess);
    thread.Reply().WriteU32(static_cast<uint32_t>(directories.size()));
    // An empty list has no front, so it is reported as 0 uses. Only the first directory's count is
    // sent, which is enough while the test opens a single database.
    thread.Reply().WriteU32(directories.empty() ? 0 : directories.front()->UseCount());
    thread.FinishReply();
  });
  auto client = LoggedInClient("carol", "word");
  const auto uses = [&] {
    EXPECT_EQ(client->Exchange(kHandleReport), 0);
    // Read into a variable first: the order in which a call's arguments are evaluated is not
    // fixed, so two reads inside make_pair could swap the numbers.
    const uint32_t directories = client->Reply().ReadU32();
    return std::make_pair(directories, client->Reply().ReadU32());
  };
  uint32_t first = 0, second = 0;
  ASSERT_EQ(OpenDataDir(*client, "Sales", &first), 0);
  ASSERT_EQ(OpenDataDir(*client, "SALES", &second), 0);
  EXPECT_NE(first, second);
  // One directory, used twice: the second name differs only in case and finds the directory
  // already open.
  EXPECT_EQ(uses(), std::make_pair(1u, 2u));
  uint32_t cursor = 0;
  // Made through the second handle, so that closing the first one can be shown to leave it alone.
  ASSERT_EQ(CreateCursor(*client, second, &cursor), 0);
  ASSERT_EQ(WithHandle(*client, REQUEST_CLOSEDATADIR, first), 0);
  EXPECT_EQ(uses(), std::make_pair(1u, 1u));
  // The other handle still serves, and its cursor with it.
  EXPECT_EQ(OpenCursor(*client, cursor), 0);
  EXPECT_EQ(CreateCursor(*client, second), 0);
  // The directory is still open, yet the closed handle is refused. If it were accepted, this close
  // would take the use that belongs to the second handle.
  EXPECT_EQ(WithHandle(*client, REQUEST_CLOSEDATADIR, first), DUVEZE_REMOTEINVREQUEST);
  ASSERT_EQ(WithHandle(*client, REQUEST_CLOSEDATADIR, second), 0);
  EXPECT_EQ(uses(), std::make_pair(0u, 0u));
}

}  // namespace
}  // namespace engine::server_test
