/*
 * Drives the session and database components through activation, connection, misuse and teardown,
 * against temp directories and against a scripted server on a local socket. Opening a database
 * activates its session, and activating a session starts the engine, so a test sets up just the
 * component it looks at. Events are noted in a log whose order is compared, and refusals are
 * compared by their exact texts. Components created without an owner are freed by the test itself,
 * while those on a form are left to the form. The engine's session count and a session's directory
 * list show whether a teardown left anything behind.
 */
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "engine/components/tests/components_fixture.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/storage/tests/scripted_server.h"
#include "engine/storage/tests/table_test_support.h"
#include "platform/classlib/component_loader.h"
#include "platform/classlib/message_pump.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_dir.h"

namespace engine::components {
namespace {

namespace cl = platform::classlib;
using testing::ComponentsTest;
using testing::ErrorText;
using testing::EventLog;

TEST_F(ComponentsTest, ActivatingASessionStartsTheEngineAndTheDefaultSessionFirst) {
  EventLog log;
  auto* s = new TDUVEZESession(nullptr);
  s->SetSessionName("Second");
  EngineComponent()->OnStartup = log.Note("engine");
  DefaultSession()->OnStartup = log.Note("default");
  s->OnStartup = log.Note("second");
  s->OnShutdown = log.Note("second down");
  s->SetActive(true);
  EXPECT_TRUE(EngineComponent()->Active());
  EXPECT_TRUE(DefaultSession()->Active());
  // The second session's handler is heard before the default session's, although both sessions are
  // active by the time SetActive returns.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"engine", "second", "default"}));
  // Two sessions of one name in two processes get different engine names.
  const std::string name = s->EngineSession()->SessionName;
  EXPECT_NE(name.find("_Second"), std::string::npos);
  EXPECT_NE(name, DefaultSession()->EngineSession()->SessionName);
  EXPECT_EQ(EngineComponent()->DataEngine().SessionCount(), 2u);
  // Stopping the engine takes the sessions down with it, and their shutdown events still run.
  EngineComponent()->SetActive(false);
  EXPECT_FALSE(s->Active());
  EXPECT_EQ(log.lines.back(), "second down");
  s->Free();
}

TEST_F(ComponentsTest, SessionSettingsFollowTheirRules) {
  TDUVEZESession& s = *DefaultSession();
  // These setters replace an unacceptable value instead of raising: 10 reads back as 60, 5 as 30,
  // and 150 steps as 20 rather than as the nearest limit.
  s.SetRemoteTimeout(10);
  EXPECT_EQ(s.RemoteTimeout(), 60);
  s.SetRemotePingInterval(5);
  EXPECT_EQ(s.RemotePingInterval(), 30);
  s.SetProgressSteps(150);
  EXPECT_EQ(s.ProgressSteps(), 20);
  s.SetActive(true);
  // An active session refuses port 1 but takes 12005, so the refusal depends on the value as well
  // as on the state.
  EXPECT_EQ(ErrorText([&] { s.SetRemotePort(1); }), "Cannot perform this operation on an active session");
  EXPECT_EQ(ErrorText([&] { s.SetRemotePort(12005); }), "");
  // Unlike the port, the lock wait time may change while the session is active, and it is passed
  // on to the engine session at once.
  s.SetLockWaitTime(250);
  EXPECT_EQ(s.EngineSession()->LockWaitTime(), 250);
  EXPECT_EQ(ErrorText([&] { s.SetSessionName("Other"); }), "Cannot perform this operation on an active session");
  s.SetActive(false);
  EXPECT_EQ(ErrorText([&] { s.AddPassword("x"); }), "Cannot perform this operation on an inactive session");
}

TEST_F(ComponentsTest, SessionMisuseGivesItsTexts) {
  auto* a = new TDUVEZESession(nullptr);
  EXPECT_EQ(ErrorText([&] { a->SetActive(true); }), "Session name is missing");
  EXPECT_FALSE(a->Active());
  EXPECT_EQ(ErrorText([&] { a->SetSessionName("DEFAULT"); }), "Session name 'DEFAULT' already exists");

  cl::TComponent form(nullptr);
  auto* auto_session = new TDUVEZESession(&form);
  // The automatic name is the component's name with a number added, so renaming the component to
  // Renamed changes the session's name along with it.
  auto_session->SetName("Sess");
  auto_session->SetAutoSessionName(true);
  EXPECT_EQ(auto_session->SessionName(), "Sess_1");
  // The rule holds from both sides: a form with an auto-session takes no second session, and
  // below, a form that already has two sessions lets neither become automatic.
  EXPECT_EQ(ErrorText([&] { new TDUVEZESession(&form); }), "This auto-session already exists");
  EXPECT_EQ(ErrorText([&] { auto_session->SetSessionName("X"); }),
            "Cannot perform this operation on the active auto-session");
  auto_session->SetName("Renamed");
  EXPECT_EQ(auto_session->SessionName(), "Renamed_1");

  cl::TComponent other_form(nullptr);
  new TDUVEZESession(&other_form);
  auto* second = new TDUVEZESession(&other_form);
  EXPECT_EQ(ErrorText([&] { second->SetAutoSessionName(true); }),
            "The active auto-session can be the only active session");

  // With a name set, activation gets past the missing-name check and reaches the conflict between
  // a remote session and a server engine.
  a->SetSessionName("Far");
  a->SetSessionType(stRemote);
  EngineComponent()->SetActive(false);  // started by the first attempt above
  EngineComponent()->SetEngineType(etServer);
  EXPECT_EQ(ErrorText([&] { a->SetActive(true); }), "Cannot activate a remote session with the server engine");
  a->Free();
}

TEST_F(ComponentsTest, ARemoteSessionFailsToActivateAndLeavesNothingBehind) {
  // A server host where nothing listens: the connection is refused.
  platform::SocketListener closed;
  // Port 0 lets the system pick a free port. Its number has to be read before the listener closes.
  closed.Listen("127.0.0.1", 0);
  const uint16_t port = closed.Port();
  closed.Close();
  auto* s = new TDUVEZESession(nullptr);
  s->SetSessionName("Far");
  s->SetSessionType(stRemote);
  s->SetRemoteHost("127.0.0.1");
  s->SetRemotePort(port);
  try {
    s->SetActive(true);
    ADD_FAILURE() << "activated";
  } catch (const platform::ESocketError& e) {
    EXPECT_STREQ(e.what(), "Socket Error");
  }
  EXPECT_FALSE(s->Active());
  EXPECT_EQ(s->RemoteHost(), "127.0.0.1");
  // Only the default session's engine session is left.
  EXPECT_EQ(EngineComponent()->DataEngine().SessionCount(), 1u);
  s->Free();
}

// Activation connects, logs in (asking OnRemoteLogin for what is missing)
// and sends the session parameters; the events hear the connection; a
// setting changed while active reaches the server; deactivation logs out.
TEST_F(ComponentsTest, ARemoteSessionConnectsLogsInAndLogsOut) {
  using engine::testing::ServerEnd;
  // The server's script runs beside the test's own calls, so its findings come back through
  // atomics.
  std::atomic<int> params{0}, logouts{0};
  std::atomic<uint16_t> lock_wait{0};
  std::atomic<bool> user_sent{false};
  engine::testing::ScriptedServer server(EngineComponent()->DataEngine(), {[&](ServerEnd& end) {
    end.AcceptConnect();
    if (!end.Expect(engine::REQUEST_LOGIN)) return;
    std::vector<uint8_t> block;
    // The fields are read in the order they were sent: a 32-bit value that is passed over, then
    // the 64-byte encrypted block with the login data.
    end.in.ReadU32();
    end.in.ReadBytes(block, 64);
    std::vector<uint8_t> key;
    end.engine.CryptoInit(engine::MD5String("quintarbolm"), key);
    end.engine.DecryptBuffer(key, block);
    // The decrypted block starts with a length byte followed by that many characters. For abcd,
    // block[0] is 4 and the name is bytes 1 to 4.
    user_sent = std::string(block.begin() + 1, block.begin() + 1 + block[0]) == "abcd";
    end.Send(0);
    // Serves parameter requests until a logout arrives, which is counted but not answered.
    while (end.Read()) {
      if (end.in.Code() == engine::REQUEST_LOGOUT) {
        ++logouts;
        return;
      }
      EXPECT_EQ(end.in.Code(), engine::REQUEST_SESSIONPARAMS);
      ++params;
      // Three single bytes precede the lock wait time and have to be consumed for the next 16 bits
      // to be the right ones.
      end.in.ReadU8();
      end.in.ReadU8();
      end.in.ReadU8();
      lock_wait = end.in.ReadU16();
      // The counter and the wait time are stored before the answer goes out, so the test can read
      // them as soon as the session's call has returned.
      end.Send(0);
    }
  }});
  auto* s = new TDUVEZESession(nullptr);
  s->SetSessionName("Far");
  s->SetSessionType(stRemote);
  s->SetRemotePort(server.Port());
  s->SetRemoteUser("abcd");
  int traces = 0, progress = 0, logins = 0;
  // The user was set beforehand but the password was not, so the handler gets the known user and
  // supplies the missing half.
  s->OnRemoteLogin = [&](cl::TObject* sender, std::string& user, std::string& password, bool& go_on) {
    EXPECT_EQ(sender, s);
    EXPECT_EQ(user, "abcd");
    EXPECT_TRUE(go_on);
    ++logins;
    password = "secret";
  };
  s->OnRemoteTrace = [&](cl::TObject*, const engine::TTraceRecord&) { ++traces; };
  s->OnRemoteSendProgress = [&](cl::TObject*, int32_t, uint16_t) { ++progress; };
  s->SetRemoteTrace(true);
  s->SetActive(true);
  ASSERT_TRUE(s->Active());
  engine::TDataSession& engine_session = *s->EngineSession();
  EXPECT_TRUE(engine_session.LoggedIn());
  // The login hook is in place for the login alone; an active session must not keep it.
  EXPECT_FALSE(engine_session.LoginHook.Assigned());
  EXPECT_TRUE(user_sent.load());
  EXPECT_EQ(logins, 1);
  EXPECT_GT(traces, 0);
  EXPECT_GT(progress, 0);
  EXPECT_EQ(params.load(), 1);
  // Activation sent the parameters once; changing the setting sends them a second time, now with
  // 321.
  s->SetLockWaitTime(321);
  EXPECT_EQ(params.load(), 2);
  EXPECT_EQ(lock_wait.load(), 321);
  s->SetActive(false);
  // As the logout gets no answer, deactivation may return before the server has counted it. The
  // server is therefore stopped before the counter is read.
  server.Stop();
  EXPECT_EQ(logouts.load(), 1);
  EXPECT_EQ(EngineComponent()->DataEngine().SessionCount(), 1u);
  s->Free();
}

// An activation that fails once logged in (the server refuses the session
// parameters) logs out again: the server is not left holding a logged-in
// session for a reconnection that never comes.
TEST_F(ComponentsTest, ARemoteActivationFailingAfterLoginLogsOut) {
  using engine::testing::ServerEnd;
  std::atomic<int> logouts{0};
  engine::testing::ScriptedServer server(EngineComponent()->DataEngine(), {[&](ServerEnd& end) {
    end.AcceptConnect();
    end.AcceptLogin();
    if (!end.Expect(engine::REQUEST_SESSIONPARAMS)) return;
    // The login was accepted, so the session is already known to the server when its parameters
    // are refused. The next request must then be the logout.
    end.Send(DUVEZE_LOCKED, [](engine::TFrame& f) { f.WriteErrorContext({}, engine::kWireVersion); });
    if (end.Read() && end.in.Code() == engine::REQUEST_LOGOUT) ++logouts;
  }});
  auto* s = new TDUVEZESession(nullptr);
  s->SetSessionName("Far");
  s->SetSessionType(stRemote);
  s->SetRemotePort(server.Port());
  s->SetRemoteUser("abcd");
  s->SetRemotePassword("secret");
  try {
    s->SetActive(true);
    ADD_FAILURE() << "activated";
  } catch (const EDUVEZEEngineError& e) {
    // The caller gets the server's refusal itself; the logout made while backing out must not
    // replace it.
    EXPECT_EQ(e.ErrorCode, DUVEZE_LOCKED);
  }
  EXPECT_FALSE(s->Active());
  server.Stop();
  EXPECT_EQ(logouts.load(), 1);
  EXPECT_EQ(EngineComponent()->DataEngine().SessionCount(), 1u);
  s->Free();
}

// Adds a temp directory to the components fixture. As a member it is removed after TearDown, when
// the fixture itself is destroyed.
class DatabaseTest : public ComponentsTest {
 protected:
  platform::testing::TempDir dir_;
};

TEST_F(DatabaseTest, ConnectedRunsItsEventsAndOpensTheDirectory) {
  EventLog log;
  auto* db = new TDUVEZEDatabase(nullptr);
  db->SetDatabaseName("Halcrest");
  db->SetDirectory(dir_.path() + "/");
  db->BeforeConnect = log.Note("before connect");
  db->AfterConnect = log.Note("after connect");
  db->BeforeDisconnect = log.Note("before disconnect");
  db->AfterDisconnect = log.Note("after disconnect");
  db->SetConnected(true);
  // Repeating the state the database is already in does nothing, so the log below holds one note
  // per event.
  db->SetConnected(true);
  ASSERT_NE(db->Handle(), nullptr);
  EXPECT_EQ(db->Session(), DefaultSession());
  EXPECT_TRUE(DefaultSession()->Active());
  db->SetConnected(false);
  db->SetConnected(false);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"before connect", "after connect", "before disconnect",
                                                 "after disconnect"}));
  EXPECT_TRUE(DefaultSession()->EngineSession()->Directories().empty());
  db->Free();
}

// Freeing a connected database disconnects it the usual way: the
// directory goes back to the session and the disconnect events run, so
// whatever they call must outlive the component.
TEST_F(DatabaseTest, FreeingAConnectedDatabaseDisconnectsWithItsEvents) {
  EventLog log;
  auto* db = new TDUVEZEDatabase(nullptr);
  db->SetDatabaseName("Halcrest");
  db->SetDirectory(dir_.path());
  db->BeforeDisconnect = log.Note("before disconnect");
  db->AfterDisconnect = log.Note("after disconnect");
  db->SetConnected(true);
  // Proves that the directory was registered, without which the empty list after Free would show
  // nothing.
  ASSERT_EQ(DefaultSession()->EngineSession()->Directories().size(), 1u);
  db->Free();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"before disconnect", "after disconnect"}));
  EXPECT_TRUE(DefaultSession()->EngineSession()->Directories().empty());
  EXPECT_EQ(DefaultSession()->FindDatabase("Halcrest"), nullptr);
}

TEST_F(DatabaseTest, NamesAndDirectoriesAreStoredByTheirRules) {
  auto* db = new TDUVEZEDatabase(nullptr);
  // Slashes become backslashes and those at the end are dropped: C:/Data/Sub// is stored as
  // C:\Data\Sub. A remote name also loses its surrounding blanks and its leading slash.
  db->SetDirectory("C:/Data/Sub//");
  EXPECT_EQ(db->Directory(), "C:\\Data\\Sub");
  db->SetRemoteDatabase(" /Remote/DB/ ");
  EXPECT_EQ(db->RemoteDatabase(), "Remote\\DB");
  EXPECT_EQ(ErrorText([&] { db->SetDatabaseName("C:\\Data"); }), "Database name 'C:\\Data' is not valid");
  // A path is refused as an ordinary database name but allowed for a temporary one. OpenDatabase
  // below depends on this, as its temporary database is found under the directory's path.
  db->SetTemporary(true);
  EXPECT_EQ(ErrorText([&] { db->SetDatabaseName("C:\\Data"); }), "");
  db->Free();

  TDUVEZEDatabase* temp = DefaultSession()->OpenDatabase(dir_.path());
  EXPECT_TRUE(temp->Temporary());
  EXPECT_EQ(temp->UseCount(), 1);
  EXPECT_TRUE(temp->Connected());
  EXPECT_EQ(DefaultSession()->FindDatabase(dir_.path()), temp);
  // Dropping KeepConnection disconnects a database that has no uses; the one use counted here
  // holds the connection.
  temp->SetKeepConnection(false);
  EXPECT_TRUE(temp->Connected());  // still in use
  // The use count falls from 1 to 0 and the component is freed, so temp must not be touched after
  // this line.
  DefaultSession()->CloseDatabase(temp);  // the last use frees a temporary database
  EXPECT_EQ(DefaultSession()->FindDatabase(dir_.path()), nullptr);
}

TEST_F(DatabaseTest, MisuseGivesItsTexts) {
  auto* a = new TDUVEZEDatabase(nullptr);
  auto* b = new TDUVEZEDatabase(nullptr);
  // The cases run in order on the same two databases, and later ones build on earlier ones: the
  // database is nameless and closed at first, is then named Main and opened, and finally has a
  // transaction running. Reordering them changes the texts.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { a->Open(); }, "Database name is missing"},
      {[&] { a->StartTransaction(); }, "Cannot perform this operation on a closed database"},
      {[&] { a->Commit(); }, "Cannot perform this operation on a closed database"},
      {[&] {
         // Names are compared without regard to case, so main collides with Main.
         a->SetDatabaseName("Main");
         b->SetDatabaseName("main");
       },
       "Database name 'main' already exists"},
      {[&] {
         a->SetDirectory(dir_.path());
         a->Open();
         a->Commit();
       },
       "Database 'Main' has no active transaction"},
      {[&] { a->Rollback(); }, "Database 'Main' has no active transaction"},
      {[&] {
         // The first call succeeds and the second is refused, which leaves one transaction open
         // for the checks after the loop.
         a->StartTransaction();
         a->StartTransaction();
       },
       "Database 'Main' already has an active transaction"},
      {[&] { a->SetDirectory("/elsewhere"); }, "Cannot perform this operation on an open database"},
      {[&] { a->SetKeepTablesOpen(true); }, "Cannot perform this operation on an open database"},
      {[&] {
         // An unknown session name is accepted when set and refused on opening. The database gets
         // a free name first, so that the missing-name check does not answer instead.
         b->SetSessionName("Unknown");
         b->SetDatabaseName("Other");
         b->Open();
       },
       "Session name 'Unknown' is not valid"},
  };
  for (const auto& [action, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ErrorText(action), text);
  }
  // The refused second start and the refused property changes must not have ended the running
  // transaction.
  EXPECT_TRUE(a->InTransaction());
  a->Rollback();
  EXPECT_FALSE(a->InTransaction());
  a->Free();
  b->Free();
}

TEST_F(DatabaseTest, KeepConnectionOffWithoutUsesDisconnects) {
  auto* db = new TDUVEZEDatabase(nullptr);
  db->SetDatabaseName("Halcrest");
  db->SetDirectory(dir_.path());
  db->Open();
  // Open by itself does not count as a use, so turning KeepConnection off disconnects at once.
  db->SetKeepConnection(false);
  EXPECT_FALSE(db->Connected());
  db->Free();
}

TEST_F(DatabaseTest, AMissingDirectoryIsAnEngineErrorAndStaysDisconnected) {
  auto* db = new TDUVEZEDatabase(nullptr);
  db->SetDatabaseName("Halcrest");
  db->SetDirectory(dir_.path() + "/missing");
  try {
    db->Open();
    ADD_FAILURE() << "connected";
  } catch (const EDUVEZEEngineError& e) {
    EXPECT_EQ(e.ErrorCode, DUVEZE_OSENOENT);
    // rfind with position 0 tests for a prefix: the fixed head with the error number is compared
    // and the rest of the message is left open.
    EXPECT_EQ(std::string(e.what()).rfind("DUVEZE Engine Error # 11010 ", 0), 0u);
  }
  EXPECT_FALSE(db->Connected());
  db->Free();
}

TEST_F(DatabaseTest, TheMemoryDatabaseOpensInMemory) {
  auto* db = new TDUVEZEDatabase(nullptr);
  // The trailing blank is deliberate: the name is still recognised, and the handle carries it
  // without the blank. No directory is needed.
  db->SetDatabaseName("memory ");
  db->Open();
  EXPECT_TRUE(db->Handle()->IsInMemory());
  EXPECT_EQ(db->Handle()->Name(), "memory");
  db->Free();
}

// A dataset whose close fails the first `failures` times, logging what the
// database asks of it.
class FakeDataSet : public cl::TDataSet {
 public:
  // Registering with the database is what makes its Close call DatabaseDisconnect on this dataset.
  FakeDataSet(TDUVEZEDatabase* db, int failures, std::vector<std::string>& log)
      : TDataSet(nullptr), failures_(failures), log_(log) {
    db->RegisterClient(this);
  }
  void DatabaseDisconnect() override {
    log_.push_back("close " + std::to_string(failures_));
    // Each throw uses up one failure. With 0 the first close goes through; with 1000 the count
    // does not run out within the 11 attempts the database makes.
    if (failures_-- > 0) throw std::runtime_error("close failed");
    // A successful close must unregister the dataset, since that is how the database sees its list
    // shrink.
    Connection()->UnRegisterClient(this);
  }
  void ReleaseCursor() override { log_.push_back("release"); }

 private:
  int failures_;
  std::vector<std::string>& log_;
};

// The diagnostic hook is a plain function and cannot capture, so the running test's list is
// reached through this pointer. It must be set before the hook is installed.
std::vector<std::string>* g_reports = nullptr;
void Record(bool, std::string_view message, bool, bool, bool) { g_reports->push_back(std::string(message)); }

TEST_F(DatabaseTest, DisconnectClosesDatasetsAndDetachesOneThatWillNotClose) {
  std::vector<std::string> log, reports;
  g_reports = &reports;
  // The hook and the message pump are shared beyond this test and write to its local variables, so
  // the previous ones are kept and put back at the end.
  engine::TDiagnosticHook previous = engine::SetDiagnosticHook(&Record);
  int pumps = 0;
  auto old_pump = cl::SetMessagePump([&] { ++pumps; });
  auto* db = new TDUVEZEDatabase(nullptr);
  db->SetDatabaseName("Halcrest");
  db->SetDirectory(dir_.path());
  db->Open();
  // Registered first but closed last: the log starts with the easy one's close 0.
  FakeDataSet stubborn(db, 1000, log);
  FakeDataSet easy(db, 0, log);
  db->Close();
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->DataSetCount(), 0);
  EXPECT_EQ(stubborn.Connection(), nullptr);
  // The easy one closes; the stubborn one is tried until 11 stalls in a row,
  // then detached and its cursor released.
  ASSERT_EQ(log.size(), 1u + 11u + 1u);
  EXPECT_EQ(log.front(), "close 0");
  EXPECT_EQ(log.back(), "release");
  // One pump for each close attempt, 1 for the easy dataset and 11 for the stubborn one, while
  // just the 11 failures are reported.
  EXPECT_EQ(pumps, 12);
  EXPECT_EQ(reports.size(), 11u);
  EXPECT_EQ(reports.front(), "duveze CloseDataSets");
  EXPECT_TRUE(DefaultSession()->EngineSession()->Directories().empty());
  cl::SetMessagePump(old_pump);
  engine::SetDiagnosticHook(previous);
  // Both datasets are detached by now. They live until the end of the test, so neither may still
  // refer to the freed database.
  db->Free();
}

TEST_F(DatabaseTest, FreeingANamedSessionSendsItsDatabasesBackToTheDefault) {
  auto* s = new TDUVEZESession(nullptr);
  s->SetSessionName("Work");
  auto* db = new TDUVEZEDatabase(nullptr);
  db->SetSessionName("Work");
  EXPECT_EQ(db->Session(), s);
  db->SetDatabaseName("Halcrest");
  db->SetDirectory(dir_.path());
  db->Open();
  EXPECT_TRUE(s->Active());
  // Freeing the session disconnects the database and clears its session name. The component itself
  // stays usable, and its next Open goes to the default session.
  s->Free();
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->SessionName(), "");
  db->Open();
  EXPECT_EQ(db->Session(), DefaultSession());
  db->Free();
}

// A database placed beside an auto-session, before or after it was named,
// belongs to that session.
TEST_F(DatabaseTest, ADatabaseBesideAnAutoSessionTakesIt) {
  cl::TComponent form(nullptr);
  // One database exists before the session and one is created after the session got its name, so
  // both ways of picking it up are covered.
  auto* before = new TDUVEZEDatabase(&form);
  auto* s = new TDUVEZESession(&form);
  s->SetName("Sess");
  s->SetAutoSessionName(true);
  auto* after = new TDUVEZEDatabase(&form);
  for (TDUVEZEDatabase* db : {before, after}) {
    EXPECT_EQ(db->SessionName(), "Sess_1");
    EXPECT_EQ(db->Session(), s);
  }
  after->SetDatabaseName("Halcrest");
  after->SetDirectory(dir_.path());
  after->Open();
  EXPECT_TRUE(s->Active());
  EXPECT_EQ(s->FindDatabase("Halcrest"), after);
}

// Two processes connect to one directory and each adds records to one
// table in its own transactions; every record arrives.
TEST_F(DatabaseTest, TwoProcessesRunTransactionsOnOneDirectory) {
  constexpr int kRounds = 20;
  {
    auto* setup = new TDUVEZEDatabase(nullptr);
    setup->SetDatabaseName("Halcrest");
    setup->SetDirectory(dir_.path());
    setup->Open();
    engine::testing::MakeTable(*setup->Handle(), "A");
    setup->Free();
    // The engine is stopped before the child is started, so that neither process begins with
    // engine state left over from the setup.
    EngineComponent()->SetActive(false);
  }
  auto work = [&](int base) {
    auto* db = new TDUVEZEDatabase(nullptr);
    db->SetDatabaseName("Halcrest");
    db->SetDirectory(dir_.path());
    db->Open();
    // The parent writes 0 to 19 and the child 1000 to 1019, so the two sets of values do not
    // overlap. A transaction covers one record, which makes the processes alternate often.
    for (int i = 0; i < kRounds; ++i) {
      db->StartTransaction();
      engine::TDataTable& t = db->Handle()->OpenTable("A", "", false, false, false, false, false, true);
      engine::testing::AppendRecord(t, base + i);
      db->Commit(false);
      db->Handle()->CloseTable(&t, false, false, false, false);
    }
    db->Free();
  };
  // Assertions of the parent cannot see an exception in the child, so a failure there is turned
  // into exit code 3 and checked through Wait.
  platform::testing::Child child([&](platform::testing::Child&) {
    try {
      work(1000);
    } catch (...) {
      return 3;
    }
    return 0;
  });
  work(0);
  // The child has to be finished before the records are counted; 2 times 20 gives the 40 expected
  // below.
  EXPECT_EQ(child.Wait(), 0);
  auto* db = new TDUVEZEDatabase(nullptr);
  db->SetDatabaseName("Halcrest");
  db->SetDirectory(dir_.path());
  db->Open();
  engine::TDataTable& t = db->Handle()->OpenTable("A", "", false, false, false, false, false, true);
  t.ReadLock();
  EXPECT_EQ(t.GetRecordCount(), 2u * kRounds);
  t.ReadUnlock();
  db->Handle()->CloseTable(&t, false, false, false, false);
  db->Free();
}

}  // namespace
}  // namespace engine::components

namespace engine::components {
namespace {

// Components read from a form keep Connected and Active until Loaded.
TEST_F(DatabaseTest, AFormsStoredConnectionIsMadeWhenLoaded) {
  testing::EventLog log;
  cl::TComponent form(nullptr);
  auto* session = new TDUVEZESession(&form);
  auto* db = new TDUVEZEDatabase(&form);
  db->AfterConnect = log.Note("connected");
  session->OnStartup = log.Note("session up");
  // Within the callback the components count as being read, so SetActive and SetConnected just
  // store the wish. That is why read is logged ahead of both events, although it is added last.
  cl::LoadComponents({session, db}, [&] {
    session->SetSessionName("Form");
    session->SetActive(true);
    db->SetSessionName("Form");
    db->SetDatabaseName("Halcrest");
    db->SetDirectory(dir_.path());
    db->SetConnected(true);
    log.lines.push_back("read");
  });
  EXPECT_EQ(log.lines, (std::vector<std::string>{"read", "session up", "connected"}));
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->Session(), session);
}

}  // namespace
}  // namespace engine::components
