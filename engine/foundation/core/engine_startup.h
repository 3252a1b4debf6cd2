// What engine start-up takes besides the lock file name: the settings of the
// database server that a server engine creates, and the factory that creates
// it. The server lives in a layer above the engine foundation, so the engine
// holds it only as an opaque object made by the installed factory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace engine {

class TDataEngine;
class TDataServer;

// Handed to the server unread.
struct TServerSettings {
  std::string ServerName;
  std::string ServerDescription;
  std::string ServerMainAddress;
  int32_t ServerMainPort = 0;
  int32_t ServerMainThreadCacheSize = 0;
  std::string ServerAdminAddress;
  int32_t ServerAdminPort = 0;
  int32_t ServerAdminThreadCacheSize = 0;
  bool ServerEncryptedOnly = false;
  // Serve clients without the challenge login (replayable logins, sessions
  // taken over by what crosses in clear). Off unless asked for.
  bool ServerAllowOlderLogin = false;
  std::string ServerEncryptionPassword;
  std::string ServerConfigFileName;
  std::string ServerConfigPassword;
};

// Creates the server of a server engine at start-up; the engine frees it at
// shut-down by dropping its reference.
using TServerFactory = std::function<std::shared_ptr<TDataServer>(TDataEngine& engine, const TServerSettings&)>;

}  // namespace engine
