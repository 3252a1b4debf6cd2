// Inside a request: callbacks to the client and the requests it may send
// while one waits, error replies and their log lines, the server's start
// and stop lines, and the log record's layout.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/server/tests/server_fixture.h"
#include "engine/storage/data_session.h"

namespace engine::server_test {
namespace {

class DispatchTest : public ServerFixture {
 protected:
  // Requests whose handler asks the client for a table password through
  // the engine session's hook and answers what it got: one that may also
  // come while a callback waits, one that may not.
  void InstallPasswordRequest() {
    for (uint16_t code : {REQUEST_PROCEDURE, REQUEST_GETSERVERNAME}) {
      server_->SetRequestHandlerForTest(code, [](TServerThread& thread) {
        const bool given = thread.ServerSession()->EngineSession().RequestPassword();
        thread.BeginReply(0);
        thread.Reply().WriteBool(given);
        thread.FinishReply();
      });
    }
  }
};

struct CallbackCase {
  const char* name;
  int answer;  // -1: none, the wait times out
  bool expected;
};

TEST_F(DispatchTest, PasswordCallbackAnswers) {
  InstallPasswordRequest();
  server_->SetConnectionTimeoutForTest(300ms);
  for (const CallbackCase& c : {CallbackCase{"yes", 1, true}, CallbackCase{"no", 0, false},
                                CallbackCase{"no answer", -1, false}}) {
    SCOPED_TRACE(c.name);
    auto client = LoggedInClient();
    client->Send(REQUEST_PROCEDURE);
    ASSERT_TRUE(client->Receive());
    ASSERT_EQ(client->Reply().Code(), kReplyCallback);
    EXPECT_EQ(client->Reply().ReadU16(), ckPasswordNeeded);
    if (c.answer >= 0) client->Send(REQUEST_CALLBACKRESPONSE, [&](TFrame& f) { f.WriteBool(c.answer == 1); });
    ASSERT_TRUE(client->Receive());
    ASSERT_EQ(client->Reply().Code(), 0);
    EXPECT_EQ(client->Reply().ReadBool(), c.expected);
  }
}

// While a callback waits the client may read, one level deep; a ping gets
// no reply; anything that could free what the waiting request uses is
// refused, and the session survives it.
TEST_F(DispatchTest, NestedRequestsWhileACallbackWaits) {
  InstallPasswordRequest();
  auto client = LoggedInClient();
  client->Send(REQUEST_PROCEDURE);
  ASSERT_TRUE(client->Receive());
  ASSERT_EQ(client->Reply().Code(), kReplyCallback);

  client->Send(REQUEST_PING);
  EXPECT_EQ(client->Exchange(REQUEST_SESSIONPARAMS, [&](TFrame& f) { client->WriteSessionParams(f); }), 0);
  EXPECT_EQ(client->Exchange(REQUEST_LOGOUT), 11308);
  EXPECT_EQ(client->Exchange(REQUEST_PROCEDURE), 11308);
  // A nested read that needs a callback of its own; while that one waits,
  // nothing more is nested.
  ASSERT_EQ(client->Exchange(REQUEST_GETSERVERNAME), kReplyCallback);
  EXPECT_EQ(client->Exchange(REQUEST_SESSIONPARAMS, [&](TFrame& f) { client->WriteSessionParams(f); }), 11308);
  ASSERT_EQ(client->Exchange(REQUEST_CALLBACKRESPONSE, [](TFrame& f) { f.WriteBool(false); }), 0);
  EXPECT_FALSE(client->Reply().ReadBool());
  // The first request goes on and answers the first callback's answer.
  ASSERT_EQ(client->Exchange(REQUEST_CALLBACKRESPONSE, [](TFrame& f) { f.WriteBool(true); }), 0);
  EXPECT_TRUE(client->Reply().ReadBool());
  EXPECT_EQ(server_->GetSessionCount(), 1);
  EXPECT_EQ(client->Exchange(REQUEST_SESSIONPARAMS, [&](TFrame& f) { client->WriteSessionParams(f); }), 0);
}

struct ErrorCase {
  const char* name;
  std::function<void(TDataEngine&)> fail;
  int expected_code;
  std::string logged;  // the log line, empty when none
};

// Handlers' exceptions become error replies with their context; ordinary
// record errors are not logged.
TEST_F(DispatchTest, ErrorRepliesAndTheirLogLines) {
  const std::vector<ErrorCase> cases = {
      {"record changed", [](TDataEngine& e) { e.RaiseError(DUVEZE_KEYORRECDELETED); }, 8708, ""},
      {"no current record", [](TDataEngine& e) { e.RaiseError(DUVEZE_NOCURRREC); }, 8709, ""},
      {"record not found", [](TDataEngine& e) { e.RaiseError(DUVEZE_RECNOTFOUND); }, 8710, ""},
      {"duplicate key", [](TDataEngine& e) { e.RaiseError(DUVEZE_KEYVIOL); }, 9729, ""},
      {"unknown database", [](TDataEngine& e) { e.RaiseError(DUVEZE_REMOTENODB, {.DatabaseName = "Sales"}); },
       11294, "Engine error ["},
      {"not an engine error", [](TDataEngine&) { throw std::runtime_error("boom"); }, 11279,
       "Engine error [boom]"},
  };
  auto client = LoggedInClient();
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    server_->SetRequestHandlerForTest(REQUEST_GETDATETIME, [&](TServerThread&) { c.fail(engine_); });
    const size_t before = EntriesStartingWith("Engine error [").size();
    ASSERT_EQ(client->Exchange(REQUEST_GETDATETIME), c.expected_code);
    const TEngineErrorContext context = client->Reply().ReadErrorContext(kWireVersion);
    if (c.expected_code == 11279) {
      EXPECT_EQ(context.Message, "boom");
    }
    if (c.expected_code == 11294) {
      EXPECT_EQ(context.DatabaseName, "Sales");
    }
    const std::vector<TLogEntry> lines = EntriesStartingWith("Engine error [");
    ASSERT_EQ(lines.size(), before + (c.logged.empty() ? 0 : 1));
    if (c.logged.empty()) continue;
    const TLogEntry& entry = lines.back();
    EXPECT_TRUE(entry.Message.starts_with(c.logged));
    EXPECT_EQ(entry.Level, 2);
    EXPECT_EQ(entry.Category, 0);
    EXPECT_EQ(entry.Context.UserName, "carol");
    EXPECT_EQ(entry.Context.RequestCode, REQUEST_GETDATETIME);
    EXPECT_EQ(entry.RequestName, "REQUEST_GETDATETIME");
    EXPECT_EQ(entry.Context.SessionID, client->SessionID);
  }
  // The connection stays open through all of them.
  EXPECT_EQ(client->Exchange(REQUEST_SESSIONPARAMS, [&](TFrame& f) { client->WriteSessionParams(f); }), 0);
}

// Start and stop lines by address, naming the port bound (an ephemeral one
// for a configured 0); only a running main server stops and logs, the admin
// server always does; a taken port is logged, with the port and the reason,
// and raised.
TEST_F(DispatchTest, StartAndStopLines) {
  EXPECT_GE(server_->GetUptime(), 0);
  const std::string main_port = std::to_string(server_->BoundMainPort());
  EXPECT_EQ(LogEntries("Starting server on address 127.0.0.1 and port " + main_port).size(), 1u);
  EXPECT_TRUE(EntriesStartingWith("Starting server on address 127.0.0.1 and port 0").empty());
  server_->StopMainServer();
  EXPECT_EQ(server_->GetUptime(), -1);
  EXPECT_EQ(server_->BoundMainPort(), 0);
  const std::vector<TLogEntry> stops = LogEntries("Stopping server on address 127.0.0.1 and port " + main_port);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].Level, 0);
  EXPECT_EQ(stops[0].Category, 2);
  server_->StopMainServer();
  EXPECT_EQ(EntriesStartingWith("Stopping server on").size(), 1u);
  // The admin port was never started: there is nothing to stop or log.
  server_->StopAdminServer();
  EXPECT_TRUE(EntriesStartingWith("Stopping admin server").empty());

  // The admin port listens again once started.
  server_->StartAdminServer();
  ASSERT_NE(server_->BoundAdminPort(), 0);
  EXPECT_EQ(LogEntries("Starting admin server on address 127.0.0.1 and port " +
                       std::to_string(server_->BoundAdminPort()))
                .size(),
            1u);
  RawClient admin(engine_, server_->BoundAdminPort());
  admin.Encrypted = true;
  EXPECT_EQ(admin.Connect(), 0);
  // A stop is logged once, with the port bound, however often it is asked
  // for (the program's stop, then the server's end).
  const std::string admin_port = std::to_string(server_->BoundAdminPort());
  server_->StopAdminServer();
  server_->StopAdminServer();
  EXPECT_EQ(EntriesStartingWith("Stopping admin server").size(), 1u);
  EXPECT_EQ(LogEntries("Stopping admin server on address 127.0.0.1 and port " + admin_port).size(), 1u);

  StopServer();
  ServerOptions all;
  all.MainAddress = "";
  StartServer(all);
  EXPECT_EQ(LogEntries("Starting server on all addresses and port " + std::to_string(server_->BoundMainPort())).size(),
            1u);

  platform::SocketListener taken;
  taken.Listen("127.0.0.1", 0);
  StopServer();
  ServerOptions busy;
  busy.MainPort = taken.Port();
  busy.StartMain = false;
  StartServer(busy);
  EXPECT_THROW(engine_.StartMainServer(), platform::ESocketError);
  const std::string port = std::to_string(taken.Port());
  EXPECT_TRUE(EntriesStartingWith("Starting server").empty());
  const std::vector<TLogEntry> failed = LogEntries("Internal error starting server [Socket Error: cannot listen on "
                                                   "address 127.0.0.1 and port " +
                                                   port + " (Address already in use)]");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Level, 2);
  EXPECT_EQ(failed[0].Category, 1);
  EXPECT_EQ(server_->GetUptime(), -1);
}

TEST(LogRecordTest, FieldsAtTheirOffsetsAndCut) {
  TLogContext context;
  context.ClientVersion = 42300;
  context.ClientAddress = std::string(70, 'a');
  context.Encrypted = true;
  context.UserName = std::string(40, 'u');
  context.RequestCode = REQUEST_LOGIN;
  context.ThreadID = 0x01020304;
  context.SessionID = 0x0A0B0C0D;
  const TServerLogRecord record = MakeLogRecord(46000.5, 2, 11, std::string(300, 'm'), context);
  ASSERT_EQ(record.size(), 416u);
  EXPECT_EQ(record[8], 2);
  EXPECT_EQ(record[9], 11);
  EXPECT_EQ(record[10], 255);  // the message cut to 255
  EXPECT_EQ(record[265], 'm');
  EXPECT_EQ(record[266], 0x04);  // 42500 = 0xA604, little-endian
  EXPECT_EQ(record[267], 0xA6);
  EXPECT_EQ(record[274], 0x3C);  // 42300 = 0xA53C
  EXPECT_EQ(record[282], 60);    // the address cut to 60
  EXPECT_EQ(record[342], 'a');
  EXPECT_EQ(record[343], 1);
  EXPECT_EQ(record[344], 30);  // the user cut to 30
  EXPECT_EQ(record[374], 'u');
  EXPECT_EQ(record[375], REQUEST_LOGIN);
  EXPECT_EQ(record[376], 0);
  EXPECT_EQ(record[377], 13);  // "REQUEST_LOGIN"
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[378]), 13), "REQUEST_LOGIN");
  EXPECT_EQ(record[391], 0);
  EXPECT_EQ(record[408], 0x04);
  EXPECT_EQ(record[411], 0x01);
  EXPECT_EQ(record[412], 0x0D);
  EXPECT_EQ(record[415], 0x0A);
  const TLogEntry entry = ReadLogRecord(record);
  EXPECT_EQ(entry.EventDateTime, 46000.5);
  EXPECT_EQ(entry.Context.ClientVersion, 42300);
  EXPECT_EQ(entry.RequestName, "REQUEST_LOGIN");
  // A code that names no request leaves the name empty.
  context.RequestCode = 4321;
  EXPECT_EQ(MakeLogRecord(0, 0, 0, "", context)[377], 0);
}

}  // namespace
}  // namespace engine::server_test

namespace engine::server_test {
namespace {

// The server (and with it every connection that could run SQL) is gone
// before the engine frees its custom functions.
TEST(ServerShutdownTest, ServerStopsBeforeCustomFunctionsGo) {
  char pattern[] = "/tmp/qvd_server_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  TDataEngine engine;
  engine.ServerEngine = true;
  UseDataServer(engine);
  engine.SetCustomFunctionSource([](std::vector<TCustomFunctionDefinition>& table, size_t) {
    table.push_back(TCustomFunctionDefinition{"TWICE", 5, 0, {}});
  });
  int functions_while_stopping = -1;
  engine.SetOnServerLogEvent([&](const TServerLogRecord& record) {
    if (ReadLogRecord(record).Message.starts_with("Stopping server")) {
      functions_while_stopping = engine.CustomFunctionCount();
    }
  });
  TServerSettings settings;
  settings.ServerMainAddress = "127.0.0.1";
  settings.ServerConfigFileName = dir + "/server";
  engine.Startup("duveze.lck", settings);
  engine.StartMainServer();
  engine.Shutdown();
  EXPECT_EQ(functions_while_stopping, 1);
  EXPECT_EQ(engine.CustomFunctionCount(), 0);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace engine::server_test
