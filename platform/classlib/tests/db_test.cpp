/*
 * Exercises the connection's open and close template, the datasets attached to it, database error
 * text and the replaceable message pump. The test connection overrides the connect and disconnect
 * hooks and appends each event and hook call to a log owned by the test, so the order of steps can
 * be compared as plain strings. Setting its fail flag makes the connect hook raise.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/classlib/db.h"
#include "platform/classlib/db_dialogs.h"
#include "platform/classlib/message_pump.h"

namespace platform::classlib {
namespace {

class LoggingConnection : public TCustomConnection {
 public:
  // The log is held by reference, so the vector must outlive the connection.
  explicit LoggingConnection(std::vector<std::string>& log) : TCustomConnection(nullptr), log_(log) {
    BeforeConnect = [this](TObject*) { log_.push_back("before connect"); };
    AfterConnect = [this](TObject*) { log_.push_back("after connect"); };
    BeforeDisconnect = [this](TObject*) { log_.push_back("before disconnect"); };
    AfterDisconnect = [this](TObject*) { log_.push_back("after disconnect"); };
  }
  bool fail = false;

 protected:
  bool GetConnected() override { return connected_; }
  void DoConnect() override {
    log_.push_back("connect");
    // Raises before connected_ is set, so a refused connection still reads as closed.
    if (fail) DatabaseError("refused", this);
    connected_ = true;
  }
  void DoDisconnect() override {
    log_.push_back("disconnect");
    connected_ = false;
  }

 private:
  std::vector<std::string>& log_;
  bool connected_ = false;
};

TEST(Connection, TheTemplateRunsItsStepsOnceAndKeepsTheValueWhileLoading) {
  std::vector<std::string> log;
  LoggingConnection c(log);
  c.SetConnected(true);
  c.SetConnected(true);
  c.SetConnected(false);
  c.SetConnected(false);
  EXPECT_EQ(log, (std::vector<std::string>{"before connect", "connect", "after connect", "before disconnect",
                                           "disconnect", "after disconnect"}));
  log.clear();
  // While loading, the request is only kept; EndLoading then opens the connection and logs the
  // three connect entries counted below.
  c.BeginLoading();
  c.SetConnected(true);
  EXPECT_TRUE(log.empty());
  c.EndLoading();
  EXPECT_TRUE(c.Connected());
  EXPECT_EQ(log.size(), 3u);

  log.clear();
  c.SetConnected(false);
  c.fail = true;
  c.SetName("Db");
  try {
    c.SetConnected(true);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Db: refused");
  }
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(log.back(), "connect");  // no after-connect
}

TEST(Connection, DatasetsDetachOnEitherSidesEnd) {
  std::vector<std::string> log;
  auto* c = new LoggingConnection(log);
  TDataSet a(nullptr), b(nullptr);
  c->RegisterClient(&a);
  c->RegisterClient(&b);
  // Registering the same dataset again adds nothing, so the count stays at two.
  c->RegisterClient(&b);
  EXPECT_EQ(c->DataSetCount(), 2);
  {
    TDataSet temporary(nullptr);
    c->RegisterClient(&temporary);
  }
  EXPECT_EQ(c->DataSetCount(), 2);
  delete c;
  EXPECT_EQ(a.Connection(), nullptr);
}

TEST(DatabaseError, FormatsAndAbortIsItsOwnKind) {
  EXPECT_EQ(FormatText("Database '%s' has %s", {"A", "B"}), "Database 'A' has B");
  EXPECT_EQ(FormatText("%s%%s", {"x"}), "x%");
  EXPECT_THROW(Abort(), EAbort);
  EXPECT_THROW(DatabaseErrorFmt("x %s", {"y"}), EDatabaseError);
}

TEST(MessagePump, RunsTheInstalledPumpOnly) {
  int runs = 0;
  // The lambda captures the local runs, so the previous pump must be restored before the test
  // returns.
  auto previous = SetMessagePump([&] { ++runs; });
  ProcessMessages();
  ProcessMessages();
  EXPECT_EQ(runs, 2);
  SetMessagePump(previous);
  ProcessMessages();
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(LoginDialog());
  EXPECT_FALSE(PasswordDialog());
}

}  // namespace
}  // namespace platform::classlib
