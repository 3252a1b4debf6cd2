// A client engine of the test process, independent of the server's: its
// remote sessions reach the test server on loopback.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/cursors/remote_cursor_client.h"
#include "engine/server/tests/server_fixture.h"
#include "engine/storage/data_session.h"

namespace engine::server_test {

class ClientEngine {
 public:
  ClientEngine() {
    UseDataSessions(engine_);
    engine_.Startup("duveze.lck");
  }
  ~ClientEngine() { engine_.Shutdown(); }
  ClientEngine(const ClientEngine&) = delete;
  ClientEngine& operator=(const ClientEngine&) = delete;

  // A remote session aimed at the server on `port`, not yet connected.
  TDataSession& Session(uint16_t port, std::string_view user, std::string_view password) {
    TDataSession& session = engine_.AddSession();
    session.SetRemote(true);
    session.RemoteAddress = "127.0.0.1";
    session.RemotePort = port;
    session.RemoteUser = std::string(user);
    session.RemotePassword = std::string(password);
    session.RemoteTimeout = 20;
    session.SetRemoteEncryptionPassword(kTestEncryptionPassword);
    return session;
  }

  // The same, connected and logged in.
  TDataSession& LoggedIn(uint16_t port, std::string_view user, std::string_view password) {
    TDataSession& session = Session(port, user, password);
    session.Connect();
    session.Login();
    return session;
  }

 private:
  TDataEngine engine_;
};

// A client engine whose remote sessions' cursors work through the remote
// cursors' client.
class CursorClientEngine : public ClientEngine {
 public:
  CursorClientEngine() { InstallRemoteCursorCalls(); }
};

}  // namespace engine::server_test
