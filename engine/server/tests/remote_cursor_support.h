// What the remote cursor tests share: a client engine of this process with
// the remote cursors' client installed, a configured database, and raw
// requests that open a database directory and create and open a cursor on
// it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/cursors/remote_cursor_client.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/server/configuration.h"
#include "engine/server/server_session.h"
#include "engine/server/tests/server_fixture.h"
#include "engine/storage/data_session.h"

namespace engine::server_test {

// A client engine of this process with the remote cursors' client.
class CursorClientEngine {
 public:
  CursorClientEngine() {
    UseDataSessions(engine_);
    engine_.Startup("duveze.lck");
    InstallRemoteCursorCalls();
  }
  ~CursorClientEngine() { engine_.Shutdown(); }

  TDataSession& LoggedIn(uint16_t port, std::string_view user, std::string_view password) {
    TDataSession& session = engine_.AddSession();
    session.SetRemote(true);
    session.RemoteAddress = "127.0.0.1";
    session.RemotePort = port;
    session.RemoteUser = std::string(user);
    session.RemotePassword = std::string(password);
    session.RemoteTimeout = 20;
    session.SetRemoteEncryptionPassword(kTestEncryptionPassword);
    session.Connect();
    session.Login();
    return session;
  }

 private:
  TDataEngine engine_;
};

// Database "Sales" in `folder` (made), with every right for bob and the
// Read right alone for the user dave (password "dive").
inline void AddSalesDatabase(TConfiguration& config, const std::string& folder) {
  std::filesystem::create_directories(folder);
  bool failed = false;
  ASSERT_TRUE(config.AddDatabase("Sales", "", folder, failed));
  ASSERT_TRUE(config.AddDatabaseUser("Sales", "bob", kAllDatabaseRights));
  ASSERT_TRUE(config.AddUser("dave", "dive", 5, false, ""));
  ASSERT_TRUE(config.AddDatabaseUser("Sales", "dave", 1u << drRead));
}

// --- Raw requests: each returns the reply code -------------------------------------------

inline int OpenDataDir(RawClient& client, std::string_view name, uint32_t* handle = nullptr) {
  const int code = client.Exchange(REQUEST_OPENDATADIR, [&](TFrame& f) {
    f.WriteString(name);
    f.WriteBool(false);
  });
  if (code == 0 && handle != nullptr) *handle = client.Reply().ReadU32();
  return code;
}

inline int WithHandle(RawClient& client, TRequestCode code, uint32_t handle) {
  return client.Exchange(code, [&](TFrame& f) { f.WriteU32(handle); });
}

inline int CreateCursor(RawClient& client, uint32_t directory, uint32_t* cursor = nullptr) {
  const int code = WithHandle(client, REQUEST_CREATECURSOR, directory);
  if (code == 0 && cursor != nullptr) *cursor = client.Reply().ReadU32();
  return code;
}

inline int OpenCursor(RawClient& client, uint32_t cursor, std::string_view table = "Items") {
  return client.Exchange(REQUEST_OPENCURSOR, [&](TFrame& f) {
    f.WriteU32(cursor);
    f.WriteString(table);
    f.WriteBool(false);
    f.WriteBool(false);
  });
}

}  // namespace engine::server_test
