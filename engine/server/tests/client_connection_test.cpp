// How a client reaches the server and what runs its requests there: a
// session naming a service connects at the service's port, and the
// connection threads serve below normal priority.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/errors/engine_error.h"
#include "engine/server/server_thread.h"
#include "engine/server/tests/remote_test_support.h"
#include "engine/server/tests/server_fixture.h"
#include "engine/storage/data_session.h"
#include "platform/socket.h"
#include "platform/thread_priority.h"

namespace engine::server_test {
namespace {

class ClientConnectionTest : public ServerFixture {};

// RemoteService, when set, names the port (a number or a name the system
// resolves) in place of RemotePort; one that resolves to nothing fails
// the connect rather than falling back to RemotePort.
TEST_F(ClientConnectionTest, AServiceNamesThePortInPlaceOfRemotePort) {
  ClientEngine client;
  TDataSession& session = client.Session(port_, "bob", "pass");
  session.RemotePort = 1;  // nothing listens there
  session.RemoteService = std::to_string(port_);
  session.Connect();
  session.Login();
  EXPECT_TRUE(session.LoggedIn());
  session.Logout();

  TDataSession& unknown = client.Session(port_, "bob", "pass");
  unknown.RemoteService = "qvdatfix-no-such-service";
  bool refused = false;
  try {
    unknown.Connect();
  } catch (const platform::ESocketError&) {
    refused = true;
  } catch (const EDUVEZEEngineError&) {
    refused = true;
  }
  EXPECT_TRUE(refused);
  EXPECT_FALSE(unknown.Connected());
}

// A request runs on a connection thread whose nice value lies the
// below-normal step over the process's.
TEST_F(ClientConnectionTest, ConnectionThreadsRunBelowNormalPriority) {
  constexpr TRequestCode kNiceReport = REQUEST_GETSERVERDESC;
  server_->SetRequestHandlerForTest(kNiceReport, [](TServerThread& thread) {
    thread.BeginReply(kReplySuccess);
    thread.Reply().WriteI32(platform::CurrentThreadNice());
    thread.FinishReply();
  });
  auto client = Client();
  ASSERT_EQ(client->Connect(), 0);
  ASSERT_EQ(client->Login("bob", "pass"), 0);
  ASSERT_EQ(client->Exchange(kNiceReport, [](TFrame&) {}), 0);
  EXPECT_EQ(client->Reply().ReadI32(),
            std::min(platform::CurrentThreadNice() + platform::kBelowNormalNiceStep, 19));
}

}  // namespace
}  // namespace engine::server_test
