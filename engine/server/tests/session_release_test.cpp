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

#include "engine/cursors/tests/record_test_support.h"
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
    bool bob_kept;  // bob's session, lost before carol's, is the longest idle
  };
  for (const Case& c : {Case{4, 0, 4, false}, Case{64, 3, 3, true}, Case{2, 3, 2, false}, Case{0, 0, 0, false}}) {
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
  server_->SetMemoryTableQuota(kQuota);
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

}  // namespace
}  // namespace engine::server_test
