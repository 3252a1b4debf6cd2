// A database server engine for benchmarks: listening on 127.0.0.1 (the
// port the system gave), with one user ("user", "password"), in a
// temporary directory of its own that goes with it. The databases it
// serves are added by AddDatabase before clients name them.
#pragma once

#include <filesystem>
#include <string>

#include <unistd.h>

#include "engine/server/data_server.h"
#include "engine/server/server_session.h"
#include "engine/storage/data_session.h"

namespace bench {

class RunningServer {
 public:
  RunningServer() {
    char pattern[] = "/tmp/qvd_server_bench_XXXXXX";
    dir_ = ::mkdtemp(pattern);
    engine_.ServerEngine = true;
    engine::UseDataServer(engine_);
    engine::TServerSettings settings;
    settings.ServerMainAddress = "127.0.0.1";
    settings.ServerMainThreadCacheSize = 10;  // the engine component's default
    settings.ServerConfigFileName = dir_ + "/server";
    settings.ServerEncryptionPassword = "bench";
    engine_.Startup("duveze.lck", settings);
    engine::TDataServer& server = *engine_.Server();
    server.Configuration().AddUser("user", "password", 1000, false, "");
    engine::TConfigSettings config = server.Configuration().GetConfig();
    config.TempDirectory = dir_ + "/temp";
    config.MaxConnections = 1000;
    server.Configuration().SetConfig(config);
    engine_.StartMainServer();
    port_ = server.BoundMainPort();
  }
  ~RunningServer() {
    engine_.Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  engine::TDataEngine& Engine() { return engine_; }
  uint16_t Port() const { return port_; }
  const std::string& Dir() const { return dir_; }

  // A session of `client` (an engine with the remote cursors' client)
  // connected to this server as the user and logged in, its frames
  // compressed at `compression`.
  engine::TDataSession& LoggedInSession(engine::TDataEngine& client, uint8_t compression = 0) const {
    engine::TDataSession& session = client.AddSession();
    session.SetRemote(true);
    session.RemoteAddress = "127.0.0.1";
    session.RemotePort = port_;
    session.RemoteUser = "user";
    session.RemotePassword = "password";
    session.RemoteTimeout = 20;
    session.RemoteCompression = compression;
    session.SetRemoteEncryptionPassword("bench");
    session.Connect();
    session.Login();
    return session;
  }

  // Serves `name` from the new folder `folder` of Dir(), with every right
  // for the user; returns the folder's path.
  std::string AddDatabase(const std::string& name, const std::string& folder) {
    const std::string path = dir_ + "/" + folder;
    std::filesystem::create_directories(path);
    engine::TConfiguration& config = engine_.Server()->Configuration();
    bool failed = false;
    config.AddDatabase(name, "", path, failed);
    config.AddDatabaseUser(name, "user", engine::kAllDatabaseRights);
    return path;
  }

 private:
  engine::TDataEngine engine_;
  std::string dir_;
  uint16_t port_ = 0;
};

}  // namespace bench
