// The sqllogictest runner's database on this engine: a fresh database
// directory in a folder of its own under the temp folder, removed with
// everything in it when the object goes. Each statement is rewritten into
// the engine's dialect (slt_dialect.h), prepared and executed in a
// statement object of its own; a query's result is read column by column.
//
// A remote database is a database of a server, reached through a remote
// session: each script starts and ends with every table of it dropped, so
// the database should be one kept for these runs.
//
// EngineHost starts the process's engine (one per process; it must outlive
// every EngineDatabase). Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/tools/slt_runner.h"

namespace engine {
class TDataDirectory;
class TDataEngine;
class TDataSession;
}  // namespace engine

namespace engine::slt {

class EngineHost {
 public:
  EngineHost();
  ~EngineHost();
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;
  TDataEngine& Engine() { return *engine_; }

 private:
  std::unique_ptr<TDataEngine> engine_;
};

// A server's database and the login to it.
struct RemoteTarget {
  std::string Address;
  uint16_t Port = 0;
  std::string Database;
  std::string User;
  std::string Password;
  // The server's encryption password, which keys the login block and,
  // when given, the whole connection; none: the engine's default.
  std::optional<std::string> EncryptionPassword;
};

class EngineDatabase final : public Database {
 public:
  explicit EngineDatabase(EngineHost& host);
  // Connects and logs in; engine errors (a refused login, no such
  // database) are raised. The destructor logs out, so that the server's
  // session ends with the script.
  EngineDatabase(EngineHost& host, const RemoteTarget& remote);
  ~EngineDatabase() override;
  EngineDatabase(const EngineDatabase&) = delete;
  EngineDatabase& operator=(const EngineDatabase&) = delete;

  std::string Execute(const std::string& sql) override;
  std::string Query(const std::string& sql, std::vector<Value>& values, size_t& columns) override;
  const std::string& Path() const { return path_; }

 private:
  void DropAllTables();
  // Closes the remote directory and logs out; failures are swallowed.
  void EndRemoteSession() noexcept;

  EngineHost& host_;
  std::string path_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
};

}  // namespace engine::slt
