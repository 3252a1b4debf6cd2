// The command line of the database server program: what it accepts, how it
// is read, the usage text and the exit codes.
//
// Passwords never come from the command line (another user could read them
// in the process list): each comes from a file named by an option or from an
// environment variable.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/server/data_server.h"
#include "engine/server/login_throttle.h"
#include "engine/server/tools/log_ring.h"

namespace engine::server_program {

// Exit codes, listed in the usage text.
inline constexpr int kExitStopped = 0;         // stopped by SIGTERM or SIGINT, configuration saved
inline constexpr int kExitFailed = 1;          // could not start, or the stop could not save
inline constexpr int kExitUsage = 2;           // bad options or an unusable password source
inline constexpr int kExitConfiguration = 3;   // the configuration file cannot be read; left untouched

inline constexpr std::string_view kDefaultConfigFile = "/var/lib/qvdatfix/qvdatfix_server.scf";
inline constexpr std::string_view kConfigPasswordVariable = "QVDATFIX_SERVER_CONFIG_PASSWORD";
inline constexpr std::string_view kAdminPasswordVariable = "QVDATFIX_SERVER_ADMIN_PASSWORD";
inline constexpr std::string_view kEncryptionPasswordVariable = "QVDATFIX_SERVER_ENCRYPTION_PASSWORD";
inline constexpr uint16_t kDefaultMainPort = 12005;
inline constexpr uint16_t kDefaultAdminPort = 12006;
inline constexpr uint64_t kDefaultLogMaxBytes = uint64_t{10} << 20;
inline constexpr uint64_t kMinLogMaxBytes = 4096;
inline constexpr uint32_t kDefaultLogKeep = 5;
inline constexpr uint32_t kMaxLogKeep = 99;
// The login throttle's settings (login_throttle.h) are bounded so that no
// login waits longer than a minute.
inline constexpr uint32_t kMaxLoginDelayMs = 60000;
inline constexpr uint32_t kMaxLoginFreeFailures = 1000;
// The session limits: a lost client's transaction, locks and open tables
// are kept this many seconds for it to reconnect; a user keeps at most this
// many sessions (0: no limit). What one user's sessions keep between
// requests may hold at most this much memory and temporary disk, all
// users' this much (user_accounts.h).
inline constexpr uint32_t kDefaultReconnectGraceSeconds = 30;
inline constexpr uint32_t kMaxReconnectGraceSeconds = 86400;
inline constexpr uint32_t kDefaultMaxUserSessions = 32;
inline constexpr uint64_t kDefaultUserMemory = uint64_t{256} << 20;
inline constexpr uint64_t kDefaultMemoryTotal = uint64_t{1} << 30;
inline constexpr uint64_t kDefaultUserTempDisk = uint64_t{1} << 30;
inline constexpr uint64_t kDefaultTempDiskTotal = uint64_t{4} << 30;
// A lost session that holds nothing is removed after this many seconds.
inline constexpr uint32_t kDefaultLostSessionLifetimeSeconds = 3600;
inline constexpr uint32_t kMaxLostSessionLifetimeSeconds = 86400;

struct TServerProgramOptions {
  // Always ends in ".scf" (in any case): the server forces that extension,
  // so the name is forced here too and both look at the same file.
  std::string ConfigFile = std::string(kDefaultConfigFile);
  std::string ConfigPasswordFile;  // empty: the variable, else the default
  std::string AdminPasswordFile;   // empty: the variable, else none
  std::string EncryptionPasswordFile;  // empty: the variable, else the default
  std::string Address;             // empty: every address
  uint16_t MainPort = kDefaultMainPort;
  uint16_t AdminPort = kDefaultAdminPort;
  std::optional<std::string> TempDirectory;  // none: the configuration's
  std::string LogFile;                       // empty: standard error only
  uint64_t LogMaxBytes = kDefaultLogMaxBytes;
  uint32_t LogKeep = kDefaultLogKeep;
  uint32_t LogRecords = kDefaultLogRecords;  // kept for the administration port
  std::string EventsDirectory;               // empty: events do not complete
  // Failed logins per address and per user name: how many go unpunished,
  // the delay after the next (doubling with each further one) and its cap.
  uint32_t LoginFreeFailures = TLoginThrottleSettings().FreeFailures;
  uint32_t LoginDelayMs = static_cast<uint32_t>(TLoginThrottleSettings().BaseDelay.count());
  uint32_t LoginDelayMaxMs = static_cast<uint32_t>(TLoginThrottleSettings().MaxDelay.count());
  // The server's limits against connections that do not log in and large
  // requests (data_server.h, frame_budget.h, refusal_log.h).
  uint32_t LoginDeadlineSeconds = 10;
  uint32_t CallbackTimeoutSeconds =
      static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(kDefaultCallbackAnswerTimeout).count());
  uint32_t MaxPreLoginPerAddress = kDefaultMaxPreLoginPerAddress;
  uint32_t MaxPreLogin = kDefaultMaxPreLogin;
  uint32_t DeadPeerSeconds = kDefaultDeadPeerSeconds;
  uint64_t FrameMemoryMiB = 512;
  uint32_t RefusalLogIntervalSeconds = 60;
  uint32_t ReconnectGraceSeconds = kDefaultReconnectGraceSeconds;
  uint32_t MaxUserSessions = kDefaultMaxUserSessions;
  uint64_t UserMemory = kDefaultUserMemory;
  uint64_t MemoryTotal = kDefaultMemoryTotal;
  uint64_t UserTempDisk = kDefaultUserTempDisk;
  uint64_t TempDiskTotal = kDefaultTempDiskTotal;
  uint32_t LostSessionLifetimeSeconds = kDefaultLostSessionLifetimeSeconds;
  bool ResetConfig = false;
  // Sets the administrator's password in the configuration file and exits,
  // without starting the server.
  bool ResetAdminPassword = false;
  // Plain connections of the main port are refused.
  bool RequireEncryption = false;
  // Start although the encryption key is the public default and the server
  // listens beyond loopback (a warning at every start).
  bool AllowDefaultEncryption = false;
  // Serve clients without the challenge login (a warning at every start).
  bool AllowOlderLogin = false;
  bool Help = false;
};

// Reads `args` (without the program name): "--name value" or
// "--name=value" for options with a value. False with a one-line reason in
// `error` for an unknown option, a missing or malformed value, a stray
// argument or an attempt to pass a password; `options` is then partly set.
bool ParseServerOptions(std::span<const std::string_view> args, TServerProgramOptions& options,
                        std::string& error);

// The --help text.
std::string ServerUsage(std::string_view program);

}  // namespace engine::server_program
