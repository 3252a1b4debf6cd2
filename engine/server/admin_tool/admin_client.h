// TAdminClient: the client side of the database server's administration
// port, on the engine's remote session (TDataSession): the same connection,
// encryption, login, ping and reconnection a remote data session has.
//
// The session is made by the caller on a client engine, with its remote
// settings (address, port, user, password, encryption password) set; the
// client turns its encryption on, since the administration port takes
// only encrypted connections.
//
// Each request raises the server's error (an engine error naming the server)
// when the reply is one; the reply's values are read with the frame's
// bounded readers.
//
// Thread-safety: one thread at a time, as the session.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/server/config/config_records.h"
#include "engine/server/config/configuration.h"
#include "engine/server/session_registry.h"

namespace engine {

class TDataSession;
class TFrame;

struct TAdminUser {
  // Sent by add and modify; the server never sends a password back (GetUser
  // leaves it empty), and a modify with it empty keeps the stored one.
  std::string Password;
  std::string Description;
  bool Administrator = false;
  uint16_t MaxConnections = 100;
};

// What REQUEST_GETSESSIONINFO reports of one data session.
using TAdminSessionInfo = TSessionInfo;

class TAdminClient {
 public:
  explicit TAdminClient(TDataSession& session);
  TAdminClient(const TAdminClient&) = delete;
  TAdminClient& operator=(const TAdminClient&) = delete;

  // Connects and logs in (the session's own refusals and retries).
  void Open();
  // Logs out; nothing when not logged in.
  void Close();

  // One request: `write` appends its parameters, `read` takes the reply's
  // after code 0.
  void Call(TRequestCode code, const std::function<void(TFrame&)>& write = {},
            const std::function<void(TFrame&)>& read = {});

  // --- Users -----------------------------------------------------------------------
  std::vector<std::string> GetUserNames();
  void AddUser(std::string_view name, const TAdminUser& user);
  void ModifyUser(std::string_view name, const TAdminUser& user);
  void DeleteUser(std::string_view name);
  TAdminUser GetUser(std::string_view name);

  // --- Databases and procedures -------------------------------------------------------
  std::vector<std::string> GetDatabaseNames();
  void AddDatabase(std::string_view name, std::string_view description, std::string_view directory);
  void ModifyDatabase(std::string_view name, std::string_view description, std::string_view directory);
  void DeleteDatabase(std::string_view name);
  // Description and directory.
  std::pair<std::string, std::string> GetDatabase(std::string_view name);
  std::vector<std::string> GetProcedureNames();
  void AddProcedure(std::string_view name, std::string_view description);
  void ModifyProcedure(std::string_view name, std::string_view description);
  void DeleteProcedure(std::string_view name);
  std::string GetProcedure(std::string_view name);

  // --- User patterns (`procedure` picks the procedures' requests) ------------------
  std::vector<std::string> GetPatternNames(bool procedure, std::string_view owner);
  void AddPattern(bool procedure, std::string_view owner, std::string_view pattern, uint32_t rights);
  void ModifyPattern(bool procedure, std::string_view owner, std::string_view pattern, uint32_t rights);
  void DeletePattern(bool procedure, std::string_view owner, std::string_view pattern);
  uint32_t GetPattern(bool procedure, std::string_view owner, std::string_view pattern);

  // --- Events ---------------------------------------------------------------------------
  std::vector<std::string> GetEventNames();
  void AddEvent(std::string_view name, const TConfigEvent& event);
  void ModifyEvent(std::string_view name, const TConfigEvent& event);
  void DeleteEvent(std::string_view name);
  TConfigEvent GetEvent(std::string_view name);

  // --- Configuration, log and server ------------------------------------------------------
  TConfigSettings GetConfig();
  void ModifyConfig(const TConfigSettings& settings);
  int32_t GetLogCount();
  TServerLogRecord GetLogRecord(int32_t number);
  std::string GetString(TRequestCode code);  // server name, description, addresses
  int32_t GetNumber(TRequestCode code);      // ports, session counts
  int64_t GetUptime();
  double GetDateTime(bool utc);
  void StartServer();
  void StopServer();

  // --- Sessions ---------------------------------------------------------------------------
  // Number from 1; false past the last session.
  bool GetSessionInfo(int32_t number, TAdminSessionInfo& info);
  bool DisconnectSession(uint32_t session_id);
  bool RemoveSession(uint32_t session_id);

 private:
  void Event(TRequestCode code, std::string_view name, const TConfigEvent& event);
  std::vector<std::string> Names(TRequestCode code, std::string_view owner = {}, bool with_owner = false);

  TDataSession& session_;
};

}  // namespace engine
