// qvdatfix_server: the database server as a foreground program (see
// server_options.cpp for its usage and exit codes, server_run.h for what it
// prints).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/server/config/config_records.h"
#include "engine/server/tools/program_log.h"
#include "engine/server/tools/password_reset.h"
#include "engine/server/tools/password_source.h"
#include "engine/server/tools/rotating_log.h"
#include "engine/server/tools/server_options.h"
#include "engine/server/tools/server_run.h"
#include "platform/memory_release.h"
#include "platform/stop_signals.h"

namespace sp = engine::server_program;

// Sets the process up, reads options and passwords, opens the logs and then hands over to the
// password reset or the server, whose result becomes the exit code. Until the log exists, errors
// go straight to standard error.
int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask.
  platform::BlockStopSignals();
  // Large requests come in bursts: their memory goes back to the system.
  platform::ReturnLargeBlocksToSystem();

  constexpr std::string_view kProgram = "qvdatfix_server";
  // Skips the program's name. The views point into argv, which stays valid for the whole run.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  sp::TServerProgramOptions options;
  std::string error;
  if (!sp::ParseServerOptions(args, options, error)) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram.data(), error.c_str(), kProgram.data());
    return sp::kExitUsage;
  }
  // Answered before any password source is read, so --help works even when a password file named
  // beside it is unusable.
  if (options.Help) {
    std::fputs(sp::ServerUsage(kProgram).c_str(), stdout);
    return sp::kExitStopped;
  }
  std::optional<std::string> config_password;
  sp::TServerPasswords passwords;
  // One slot for each password source. The warnings wait here because the log they belong in is
  // opened further down.
  std::vector<std::string> warnings(3);
  // The chain stops at the first source that fails, so `error` holds that one's reason. A source
  // that gives no password is no failure; its optional stays empty.
  if (!sp::ReadPassword(options.ConfigPasswordFile, sp::kConfigPasswordVariable, config_password, error,
                        &warnings[0]) ||
      !sp::ReadPassword(options.AdminPasswordFile, sp::kAdminPasswordVariable, passwords.Admin, error, &warnings[1]) ||
      !sp::ReadPassword(options.EncryptionPasswordFile, sp::kEncryptionPasswordVariable, passwords.Encryption,
                        error, &warnings[2])) {
    std::fprintf(stderr, "%s: %s\n", kProgram.data(), error.c_str());
    return sp::kExitUsage;
  }
  // The default is filled in here once, so the reset and the server open the configuration file
  // with the same password.
  passwords.Config = config_password.value_or(std::string(engine::kDefaultConfigPassword));
  std::unique_ptr<sp::TRotatingLog> log_file;
  std::unique_ptr<sp::TRotatingLog> security_file;
  std::unique_ptr<sp::TRotatingLog> refusals_file;
  // Without a log file all three pointers stay null, and TProgramLog then writes to standard error
  // alone.
  if (!options.LogFile.empty()) {
    log_file = sp::TRotatingLog::Open(options.LogFile, options.LogMaxBytes, options.LogKeep, error);
    // Each file is opened only if the one before it was, so that `error` keeps the reason of the
    // first failure. One failure ends the program: it does not run with part of its logs.
    if (log_file) {
      security_file = sp::TRotatingLog::Open(sp::SecurityLogFileName(options.LogFile), options.LogMaxBytes,
                                             options.LogKeep, error);
    }
    if (security_file) {
      refusals_file = sp::TRotatingLog::Open(sp::RefusalLogFileName(options.LogFile), options.LogMaxBytes,
                                             options.LogKeep, error);
    }
    if (!log_file || !security_file || !refusals_file) {
      std::fprintf(stderr, "%s: %s\n", kProgram.data(), error.c_str());
      return sp::kExitFailed;
    }
  }
  sp::TProgramLog log(std::move(log_file), std::move(security_file), std::move(refusals_file));
  // Empty slots are sources that had nothing to warn about.
  for (const std::string& warning : warnings) {
    if (!warning.empty()) log.Say(engine::llWarning, engine::lcConfigurationFile, "Warning: " + warning);
  }
  // passwords.Admin may be empty here; the reset then asks at the terminal.
  if (options.ResetAdminPassword) return sp::RunAdminPasswordReset(options, passwords.Config, passwords.Admin, log);
  return sp::RunServer(options, passwords, log);
}
