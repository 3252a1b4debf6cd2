// What a session whose client is gone may keep, and for how long: its
// transaction, locks and open tables only for the reconnect grace; the
// dead-session limits at every disconnection; its memory tables within a
// quota and only while it lives; and a stop of the main port ends the lock
// waits of its connections instead of waiting them out.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursors/remote/remote_param_record.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/foundation/core/custom_function_params.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/io/file_registry.h"
#include "engine/server/tests/remote_test_support.h"
#include "engine/sql/query_statement.h"
#include "platform/testing/lock_refusals.h"

namespace engine::server_test {
namespace {

int StartTransaction(RawClient& client, uint32_t directory) {
  return client.Exchange(REQUEST_STARTTRANS, [&](TFrame& f) {
    f.WriteU32(directory);
    f.WriteU32(0);  // every open table
  });
}

int DeleteTable(RawClient& client, uint32_t cursor, std::string_view table) {
  return client.Exchange(REQUEST_DELETETABLE, [&](TFrame& f) {
    f.WriteU32(cursor);
    f.WriteString(table);
  });
}

// Runs `sql` on the directory `directory` through a statement of its own:
// the code of the first request refused, 0 when all passed.
int RunSql(RawClient& client, uint32_t directory, std::string_view sql) {
  int code = WithHandle(client, REQUEST_CREATESTMT, directory);
  if (code != 0) return code;
  const uint32_t statement = client.Reply().ReadU32();
  code = PrepareRaw(client, statement, sql);
  if (code == 0) {
    code = ExecuteRaw(client, statement);
  }
  WithHandle(client, REQUEST_FREESTMT, statement);
  return code;
}

// Fills the client's Memory database until its tables are full (9479): a
// padded row, doubled until the quota refuses. The last code.
int FillMemoryTables(RawClient& client) {
  uint32_t memory = 0;
  if (const int code = OpenDataDir(client, "Memory", &memory); code != 0) return code;
  const std::string pad(250, 'x');
  int code = RunSql(client, memory, "CREATE TABLE Big (A VARCHAR(250), B VARCHAR(250), C VARCHAR(250))");
  if (code == 0) code = RunSql(client, memory, "INSERT INTO Big VALUES ('" + pad + "', '" + pad + "', '" + pad + "')");
  for (int doubling = 0; doubling < 24 && code == 0; ++doubling) {
    code = RunSql(client, memory, "INSERT INTO Big SELECT * FROM Big");
  }
  return code;
}

class SessionReleaseTest : public SalesServerFixture {
 protected:
  void SetUp() override {
    SalesServerFixture::SetUp();
    // A lock wait that outlasts a few graces, yet ends a failing run soon
    // (the default waits about 100 s).
    engine_.TableTransLockRetryCount = 1500;
  }
};

// A client that dies while its session holds something others wait for
// leaves it held only for the grace: then the session ends (rolled back,
// its tables closed), a writer gets through, and the client coming back
// learns that its session is gone. A session holding nothing stays for its
// client as before.
TEST_F(SessionReleaseTest, ALostSessionHoldsItsTransactionAndTablesOnlyForTheGrace) {
  server_->SetReconnectGrace(100ms);
  struct Case {
    const char* held;
    // What the lost client did before it died.
    std::function<void(RawClient&)> hold;
    // What another client may do only once that is released: its reply.
    std::function<int(RawClient&)> probe;
    bool session_ends;
  };
  const Case cases[] = {
      {"a transaction",
       [](RawClient& lost) {
         const RawCursor opened = OpenRawCursor(lost);
         ASSERT_EQ(StartTransaction(lost, opened.Directory), 0);
       },
       [](RawClient& other) {
         const RawCursor opened = OpenRawCursor(other);
         const int code = StartTransaction(other, opened.Directory);
         if (code == 0) WithHandle(other, REQUEST_ROLLBACKTRANS, opened.Directory);
         return code;
       },
       true},
      {"an open table",
       [](RawClient& lost) { OpenRawCursor(lost); },
       [](RawClient& other) {
         uint32_t directory = 0, cursor = 0;
         EXPECT_EQ(OpenDataDir(other, "Sales", &directory), 0);
         EXPECT_EQ(CreateCursor(other, directory, &cursor), 0);
         return DeleteTable(other, cursor, "Items");
       },
       true},
      {"nothing but a directory",
       [](RawClient& lost) { ASSERT_EQ(OpenDataDir(lost, "Sales"), 0); },
       [](RawClient&) { return 0; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    StopServer();
    StartServer();
    server_->SetReconnectGrace(100ms);
    TConfiguration& config = server_->Configuration();
    database_dir_ = dir_ + "/sales";
    AddSalesDatabase(config, database_dir_);
    FillItems();
    engine_.TableTransLockRetryCount = 1500;

    uint32_t lost_id = 0;
    TSessionSecret lost_secret{};  // what the rightful client keeps to reconnect
    {
      auto lost = LoggedInClient("bob", "pass", "LOSTHOST");
      c.hold(*lost);
      lost_id = lost->SessionID;
      lost_secret = lost->Secret;
    }  // the socket closes, as a killed client's does
    ASSERT_TRUE(WaitForLog("Connection closed"));
    auto other = LoggedInClient("carol", "word", "OTHERHOST");
    ASSERT_TRUE(Eventually([&] { return c.probe(*other) == 0; }));
    std::this_thread::sleep_for(300ms);  // past the grace in every case

    auto back = Client();
    if (c.session_ends) {
      EXPECT_EQ(back->Reconnect(lost_id, "LOSTHOST", kTestMarker, &lost_secret), DUVEZE_REMOTECONNECT);
      std::vector<TLogEntry> removed = LogEntries("Dead session removed");
      ASSERT_EQ(removed.size(), 1u);
      EXPECT_EQ(removed[0].Context.SessionID, lost_id);
      EXPECT_EQ(removed[0].Context.UserName, "bob");
    } else {
      EXPECT_EQ(back->Reconnect(lost_id, "LOSTHOST", kTestMarker, &lost_secret), 0);
      EXPECT_EQ(LogCount("Dead session removed"), 0u);
    }
  }
}

// LOGOUT gives back what the session held before the connection ends: a
// program that sees the connection close may at once open the table the
// session had open exclusively, with no lock retry to hide a late release.
// The session's transaction inserted some thousand rows, so that its
// rollback takes a while: the release used to come after the close, and a
// client quick enough got 11013.
TEST_F(SessionReleaseTest, ALoggedOutSessionHasLetGoWhenItsConnectionEnds) {
  auto client = LoggedInClient("carol", "word");
  const RawCursor opened = OpenRawCursor(*client);
  ASSERT_EQ(StartTransaction(*client, opened.Directory), 0);
  for (int step = kSalesItems; step < 4096; step *= 2) {
    ASSERT_EQ(RunSql(*client, opened.Directory,
                     "INSERT INTO Items SELECT Key + " + std::to_string(step) + ", Name, [Count] FROM Items"),
              0);
  }
  ASSERT_TRUE(client->Logout());
  TDataSession& local = engine_.AddSession();
  local.SetLockRetryCount(0);
  TDataDirectory& directory = local.OpenDirectory("Check", database_dir_, false, false, false);
  {
    TDataCursor cursor(directory, false);
    cursor.SetTableName("Items");
    cursor.Exclusive = true;
    EXPECT_NO_THROW(cursor.OpenCursor(false));
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<uint32_t>(kSalesItems));
  }
  local.CloseDirectory(&directory, true);
  engine_.RemoveSession(&local);
}

// SIGTERM's stop joins every connection thread: one waiting for another
// session's transaction must give up at once, not after its lock retries.
TEST_F(SessionReleaseTest, AStopEndsTheLockWaitsOfItsConnections) {
  engine_.TableTransLockRetryCount = 32768;  // the default: about 100 s of waiting
  platform::testing::LockRefusals refusals;  // before the database's lock file is opened
  auto holder = LoggedInClient("bob", "pass", "HOLDERHOST");
  const RawCursor held = OpenRawCursor(*holder);
  ASSERT_EQ(StartTransaction(*holder, held.Directory), 0);
  auto waiter = LoggedInClient("carol", "word", "WAITERHOST");
  const RawCursor waiting = OpenRawCursor(*waiter);
  const int refused = refusals.Refused();
  waiter->Send(REQUEST_STARTTRANS, [&](TFrame& f) {
    f.WriteU32(waiting.Directory);
    f.WriteU32(0);
  });
  // The waiter is in its lock wait.
  ASSERT_TRUE(Eventually([&] { return refusals.Refused() > refused; }));
  auto stopped = std::async(std::launch::async, [&] { engine_.StopMainServer(); });
  // A bound against a hung stop only.
  ASSERT_EQ(stopped.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(waiter->ClosedByServer());
  // Started again, the server's lock waits wait again.
  engine_.StartMainServer();
  EXPECT_FALSE(server_->LockWaitsCancelled().load());
}

// A client that drops one logged-in session after another leaves at most
// the configured dead sessions, and one user at most their share, at every
// moment, without waiting for the sweep; another user's session is not
// taken for theirs.
TEST_F(SessionReleaseTest, DeadSessionLimitsHoldAtEveryDisconnection) {
  struct Case {
    uint16_t max_dead;
    uint32_t max_user;
    int32_t carol_left;
    // bob's session, lost before carol's, is the longest idle, but carol
    // holds the most lost sessions: hers go first.
    bool bob_kept;
  };
  for (const Case& c : {Case{4, 0, 3, true}, Case{64, 3, 3, true}, Case{2, 3, 1, true}, Case{0, 0, 0, false}}) {
    SCOPED_TRACE(::testing::Message() << "max dead " << c.max_dead << ", per user " << c.max_user);
    StopServer();
    StartServer();
    server_->SetMaxUserSessions(c.max_user);
    uint32_t bob_id = 0;
    {
      auto bob = LoggedInClient("bob", "pass", "BOBHOST");
      bob_id = bob->SessionID;
    }
    ASSERT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 0; }));
    ChangeConfig([&](TConfigSettings& s) { s.MaxDeadSessions = c.max_dead; });
    for (int i = 0; i < 8; ++i) {
      LoggedInClient("carol", "word", "CAROLHOST" + std::to_string(i)).reset();
      ASSERT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 0; }));
      EXPECT_LE(server_->GetSessionCount(), c.carol_left + 1);
    }
    EXPECT_EQ(server_->GetSessionCount(), c.carol_left + (c.bob_kept ? 1 : 0));
    bool found = false;
    TSessionInfo info;
    for (int32_t n = 1; server_->GetSessionInfo(n, info); ++n) found = found || info.SessionID == bob_id;
    EXPECT_EQ(found, c.bob_kept);
  }
}

// A user who may only read grows the in-memory database no further than the
// quota, with the table-full error, and its tables go with the session.
TEST_F(SessionReleaseTest, MemoryTablesStayWithinTheQuotaAndEndWithTheSession) {
  constexpr int64_t kQuota = int64_t{512} << 10;
  server_->Accounts().SetUserLimit(TAccountKind::Memory, kQuota);
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "dave", "dive");
  TDataDirectory& memory = session.OpenDirectory("Memory", "", false, false, false);
  const auto run = [&](const std::string& sql) -> int {
    try {
      TQueryStatement statement(memory);
      statement.Prepare(sql);
      TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, {}, {}, {}, false, plan);
      return 0;
    } catch (const EDUVEZEEngineError& error) {
      return error.ErrorCode;
    }
  };
  const std::string pad(250, 'x');
  ASSERT_EQ(run("CREATE TABLE Big (Id INTEGER, A VARCHAR(250), B VARCHAR(250), C VARCHAR(250), D VARCHAR(250))"),
            0);
  // About 1 KiB a row: 1,024 rows pass the quota (the table's files and the
  // lock file hold a few 64 KiB blocks besides).
  int code = 0;
  for (int row = 1; row <= 1024 && code == 0; ++row) {
    code = run("INSERT INTO Big VALUES (" + std::to_string(row) + ", '" + pad + "', '" + pad + "', '" + pad +
               "', '" + pad + "')");
  }
  EXPECT_EQ(code, DUVEZE_TABLEFULL);
  const std::string database = std::string(session.ClientIdentity()) + "\\dave";
  EXPECT_GT(server_->MemoryDatabases().Used(database), 0);
  EXPECT_LE(server_->MemoryDatabases().Used(database), kQuota);
  // Within the quota, the session goes on working.
  EXPECT_EQ(run("DELETE FROM Big WHERE Id > 8"), 0);
  EXPECT_EQ(run("INSERT INTO Big (Id) VALUES (9)"), 0);
  EXPECT_GT(engine_.FileRegistry().RegisteredFileCount(true), 0u);

  session.CloseDirectory(&memory, false);
  session.Logout();
  EXPECT_TRUE(Eventually([&] { return engine_.FileRegistry().RegisteredFileCount(true) == 0; }));
  EXPECT_EQ(server_->MemoryDatabases().Used(database), 0);
}

// The Memory quota belongs to the user, whatever client identities it
// takes, and to the server in total; the Memory tables of a lost session
// go at the end of the reconnect grace, as its other holdings do.
TEST_F(SessionReleaseTest, MemoryTablesAreBoundedPerUserAndInTotalAndEndWithTheGrace) {
  constexpr int64_t kQuota = int64_t{512} << 10;
  constexpr int64_t kTotal = int64_t{768} << 10;
  server_->Accounts().SetUserLimit(TAccountKind::Memory, kQuota);
  server_->Accounts().SetTotalLimit(TAccountKind::Memory, kTotal);
  // While they fill, the lost sessions keep what they hold.
  server_->SetReconnectGrace(1h);
  const struct {
    const char* user;
    const char* password;
    const char* identity;
  } clients[] = {
      {"carol", "word", "HOSTA1"}, {"carol", "word", "HOSTB2"}, {"carol", "word", "HOSTC3"},
      {"carol", "word", "HOSTD4"}, {"dave", "dive", "HOSTE5"}, {"dave", "dive", "HOSTF6"},
  };
  int64_t carols = 0;
  int64_t everyone = 0;
  for (const auto& c : clients) {
    SCOPED_TRACE(c.identity);
    auto client = LoggedInClient(c.user, c.password, c.identity);
    // Refused once full (a table that has no room left to be made is
    // refused before it is full): the table is full, or the statement
    // that would fill it, whose tree is charged to the same account, is
    // refused.
    const int refused = FillMemoryTables(*client);
    EXPECT_TRUE(refused == DUVEZE_TABLEFULL || refused == DUVEZE_OSENOMEM) << refused;
    const int64_t used = server_->MemoryDatabases().Used(std::string(c.identity) + "\\" + c.user);
    if (std::string_view(c.user) == "carol") carols += used;
    everyone += used;
    // Dropped without a logout: the session is lost, not ended.
  }
  EXPECT_LE(carols, kQuota);
  EXPECT_LE(everyone, kTotal);
  EXPECT_GT(carols, 0);
  EXPECT_GT(everyone, carols);
  EXPECT_LE(server_->Accounts().TotalUsed(TAccountKind::Memory), kTotal);
  // Each lost session holds its Memory tables: they go with the grace.
  // Those refused their Memory database at once (its user's quota used up)
  // hold nothing, and go with the lost-session lifetime.
  server_->SetReconnectGrace(100ms);
  server_->SetLostSessionLifetime(100ms);
  EXPECT_TRUE(Eventually([&] { return server_->Accounts().TotalUsed(TAccountKind::Memory) == 0; }));
  EXPECT_TRUE(Eventually([&] { return engine_.FileRegistry().RegisteredFileCount(true) == 0; }));
  EXPECT_TRUE(Eventually([&] { return server_->GetSessionCount() == 0; }));
}

// A lost session that holds nothing waits for its client only for the
// lost-session lifetime, not for the dead-session expiry (hours).
TEST_F(SessionReleaseTest, ALostSessionHoldingNothingEndsAfterItsLifetime) {
  server_->SetLostSessionLifetime(200ms);
  {
    auto client = LoggedInClient();
    ASSERT_EQ(server_->GetSessionCount(), 1);
  }
  EXPECT_TRUE(Eventually([&] { return server_->GetSessionCount() == 0; }));
  EXPECT_TRUE(WaitForLog("Dead session removed"));
}

// Past the global limit of lost sessions, the users holding the most lose
// their oldest first: two users dropping sessions in bulk do not end a
// third user's lost session, and she gets it back with her secret.
TEST_F(SessionReleaseTest, BulkDroppersLoseTheirOwnLostSessionsFirst) {
  ChangeConfig([](TConfigSettings& s) { s.MaxDeadSessions = 4; });
  ASSERT_TRUE(server_->Configuration().AddUser("eve2", "even", 5, false, ""));
  const auto all_lost = [&](int32_t connected = 0) {
    return Eventually([&] { return server_->GetConnectedSessionCount() == connected; });
  };
  uint32_t carols_id = 0;
  TSessionSecret carols_secret{};
  {
    auto carol = LoggedInClient("carol", "word");
    carols_id = carol->SessionID;
    carols_secret = carol->Secret;
  }
  ASSERT_TRUE(all_lost());
  for (const auto& [user, password] : {std::pair{"dave", "dive"}, std::pair{"eve2", "even"}}) {
    std::vector<std::unique_ptr<RawClient>> dropped;
    for (int i = 0; i < 3; ++i) dropped.push_back(LoggedInClient(user, password));
    for (size_t i = 0; i < dropped.size(); ++i) {
      dropped[i].reset();
      ASSERT_TRUE(all_lost(static_cast<int32_t>(dropped.size() - i - 1)));
    }
  }
  EXPECT_EQ(server_->GetSessionCount(), 4);
  auto again = Client();
  EXPECT_EQ(again->Reconnect(carols_id, kTestIdentity, kTestMarker, &carols_secret), 0);
  EXPECT_EQ(again->Exchange(REQUEST_GETDBNAMES), 0);
}

}  // namespace
}  // namespace engine::server_test
