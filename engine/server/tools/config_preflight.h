// What the server program does with the configuration file before the server
// loads it. The server itself, given a file it cannot read, would go on with
// the defaults (the user "Admin" with its well-known password) and write them
// over the file at its next save; the program never lets it:
//
//   - a file that cannot be read (damaged, another password, a version not
//     read) is refused and left byte for byte as it was, unless the caller
//     asks to set it aside: it is then renamed to
//     "<file>.unreadable-YYYYMMDD-HHMMSS" (a counter added when taken), never
//     deleted, and a new configuration is made;
//   - a new configuration (no file, or one set aside) gets the administrator
//     password the caller gives, or a generated one, never the default, and
//     is written at once;
//   - the temporary directory the caller gives replaces the configuration's.
#pragma once

#include <optional>
#include <string>

namespace engine {
class TDataEngine;
}

namespace engine::server_program {

struct TPreflightRequest {
  std::string ConfigFile;
  std::string ConfigPassword;
  std::optional<std::string> AdminPassword;  // used only for a new configuration
  std::optional<std::string> TempDirectory;
  bool SetAsideUnreadable = false;
};

struct TPreflightResult {
  enum TStatus {
    kReady,       // the server may load the file
    kUnreadable,  // the file cannot be read and was left alone
    kFailed,      // a step failed (a rename, a save, an unusable password)
  };
  TStatus Status = kFailed;
  std::string Message;                 // why, when not kReady
  bool Created = false;                // a new configuration was written
  std::string GeneratedAdminPassword;  // when one was generated for it
  std::string SetAsidePath;            // where an unreadable file went
  bool AdminPasswordIgnored = false;   // given, but the configuration exists
  bool DefaultAdminPassword = false;   // "Admin" still has the default password
};

// `engine` does the ciphering and compression; it need not be started.
TPreflightResult PrepareConfiguration(TDataEngine& engine, const TPreflightRequest& request);

}  // namespace engine::server_program
