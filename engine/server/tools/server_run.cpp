// Running the database server in the foreground.
#include "engine/server/tools/server_run.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "engine/components/engine_component.h"
#include "engine/foundation/wire/login_exchange.h"
#include "engine/server/data_server.h"
#include "engine/server/tools/config_preflight.h"
#include "platform/path_map.h"
#include "platform/stop_signals.h"
#include "platform/system_info.h"

namespace engine::server_program {
namespace {

using components::etServer;
using components::TDUVEZEEngine;

// Rethrows the captured exception so that the typed handlers can sort it. The pointer must not be
// null, which holds for the callers here: they pass current_exception() from inside a catch block.
// The second handler keeps anything not derived from std::exception from escaping.
std::string ErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown error";
  }
}

// Reports what the check of the configuration found; false when the server
// must not start. `exit_code` is then the program's.
bool Prepared(const TPreflightResult& prepared, TProgramLog& log, int& exit_code) {
  // Tested apart from the other failures because it has its own exit code and is the one case
  // where --reset-config helps. When the function returns true, exit_code keeps the value it came
  // with.
  if (prepared.Status == TPreflightResult::kUnreadable) {
    log.Say(llError, lcConfigurationFile,
            prepared.Message + "; start with --reset-config to set it aside and begin a new configuration");
    exit_code = kExitConfiguration;
    return false;
  }
  if (prepared.Status != TPreflightResult::kReady) {
    log.Say(llError, lcConfigurationFile, prepared.Message);
    exit_code = kExitFailed;
    return false;
  }
  // From here on nothing prevents the start. The notes are not exclusive: one run can report both
  // a file set aside and a newly generated password.
  if (!prepared.SetAsidePath.empty()) {
    log.Say(llWarning, lcConfigurationFile,
            "The unreadable configuration file was set aside as '" + prepared.SetAsidePath + "'");
  }
  if (!prepared.GeneratedAdminPassword.empty()) {
    // The password goes to standard output alone; the log only learns that it was printed. The
    // flush matters when the output is a pipe or a file: the line could otherwise sit in the
    // buffer for as long as the server runs.
    std::printf("admin password %s\n", prepared.GeneratedAdminPassword.c_str());
    std::fflush(stdout);
    log.Say(llWarning, lcConfigurationFile,
            "New configuration: the password generated for the user Admin was printed once on standard output");
  } else if (prepared.Created) {
    log.Say(llInformation, lcConfigurationFile, "New configuration: the user Admin has the password given");
  }
  if (prepared.AdminPasswordIgnored) {
    log.Say(llInformation, lcConfigurationFile,
            "The administrator password given is not used: the configuration already exists");
  }
  if (prepared.DefaultAdminPassword) {
    log.Say(llWarning, lcConfigurationFile,
            "The user Admin still has the default password: change it or remove the user");
  }
  return true;
}

bool LoopbackAddress(std::string_view address) {
  return address.starts_with("127.") || address == "::1" || address == "localhost";
}

// The key of the encryption password protects the passwords of every
// login: with the public default it protects nothing, which is accepted
// only on loopback or when asked for. Warnings come at every start.
bool EncryptionAcceptable(const TServerProgramOptions& options, const TServerPasswords& passwords,
                          TProgramLog& log) {
  // Giving the default password explicitly counts the same as giving none, so naming it in a file
  // does not get past the check below.
  const bool default_key = !passwords.Encryption || *passwords.Encryption == kDefaultEncryptionPassword;
  if (default_key && !LoopbackAddress(options.Address)) {
    if (!options.AllowDefaultEncryption) {
      log.Say(llError, lcServerStart,
              "The server would listen beyond loopback with the public default encryption key, which lets anyone "
              "on the path read every password: give an encryption password (--encryption-password-file or $" +
                  std::string(kEncryptionPasswordVariable) + "), listen on loopback only, or start with "
                  "--allow-default-encryption");
      return false;
    }
    log.Say(llWarning, lcServerStart,
            "The encryption key is the public default (--allow-default-encryption): anyone on the path can read "
            "every password and every enciphered frame");
  }
  // Independent of the key and the address: this only warns, on loopback too, and never refuses
  // the start.
  if (options.AllowOlderLogin) {
    log.Say(llWarning, lcServerStart,
            "Clients without the challenge login are served (--allow-older-login): their logins can be replayed "
            "and their sessions taken over");
  }
  return true;
}

}  // namespace

TProgramServer::TProgramServer(const TServerProgramOptions& options, const TServerPasswords& passwords,
                               TProgramLog& log)
    : options_(options),
      passwords_(passwords),
      log_(log),
      ring_(options.LogRecords),
      events_(options.EventsDirectory, log),
      component_(components::NewEngineComponent()) {}

// Also the clean-up after a failed Start(), since RunServer() then returns without calling Stop().
// After a normal Stop() it calls StopAll() a second time.
TProgramServer::~TProgramServer() {
  // Freeing the server joins the event runs: end their programs first.
  events_.StopAll();
  // Released in the body, while the members still exist: the handlers set in Start() capture this
  // and use ring_, log_ and events_.
  components::ReleaseEngineComponent(component_);
}

// Can be null until the engine has made its server; Start() checks for that, so callers may rely
// on the pointer once Start() has returned true.
TDataServer* TProgramServer::Server() { return component_->DataEngine().Server(); }

// Checks the options and the file, activates the component, sets the limits and starts the two
// ports last. Each path sets exit_code, and false means that Stop() must not be called.
bool TProgramServer::Start(int& exit_code) {
  TDataEngine& engine = component_->DataEngine();
  // Refused before anything is touched.
  if (!EncryptionAcceptable(options_, passwords_, log_)) {
    exit_code = kExitUsage;
    return false;
  }
  const TPreflightResult prepared =
      PrepareConfiguration(engine, {options_.ConfigFile, passwords_.Config, passwords_.Admin,
                                    options_.TempDirectory, options_.ResetConfig});
  if (!Prepared(prepared, log_, exit_code)) return false;
  if (passwords_.Config == kDefaultConfigPassword) {
    // The file keeps the users' passwords; its key is only as secret as the
    // password it is made from.
    log_.Say(llWarning, lcConfigurationFile,
             "The configuration file is enciphered under the engine's default password: whoever knows it can "
             "read the users' passwords in the file; give a configuration password with --config-password-file "
             "or " + std::string(kConfigPasswordVariable));
  }

  // Preset for the failures below that set no code of their own, including both catch blocks; the
  // special cases overwrite it.
  exit_code = kExitFailed;
  try {
    component_->SetEngineType(etServer);
    component_->SetServerMainAddress(options_.Address);
    component_->SetServerAdminAddress(options_.Address);
    component_->SetServerMainPort(options_.MainPort);
    component_->SetServerAdminPort(options_.AdminPort);
    component_->SetServerConfigFileName(options_.ConfigFile);
    component_->SetServerConfigPassword(passwords_.Config);
    // Left unset when none was given, the case EncryptionAcceptable() has already judged as the
    // default key.
    if (passwords_.Encryption) component_->SetServerEncryptionPassword(*passwords_.Encryption);
    component_->SetServerEncryptedOnly(options_.RequireEncryption);
    component_->SetServerAllowOlderLogin(options_.AllowOlderLogin);
    // The handlers are set before SetActive(true) so that records made during activation are kept
    // too. Each record goes to the ring, which answers the two handlers below, and to the
    // program's log.
    component_->OnServerLogEvent = [this](platform::classlib::TObject*, const TServerLogRecord& record) {
      ring_.Add(record);
      log_.Record(record);
    };
    component_->OnServerLogCount = [this](platform::classlib::TObject*, int32_t& count) { count = ring_.Count(); };
    component_->OnServerLogRecord = [this](platform::classlib::TObject*, int32_t number, TServerLogRecord& record) {
      ring_.Get(number, record);
    };
    component_->OnServerScheduledEvent = [this](platform::classlib::TObject*, const std::string& name,
                                                bool& completed) { completed = events_.Run(name); };
    UseDataServer(engine);
    component_->SetActive(true);
  } catch (...) {
    log_.Say(llError, lcServerStart, "The server cannot start: " + ErrorText(std::current_exception()));
    return false;
  }
  TDataServer* server = engine.Server();
  if (server == nullptr) {
    log_.Say(llError, lcServerStart, "The server cannot start: the engine made no server");
    return false;
  }
  if (server->ConfigLoadResult() != TConfigLoadResult::kLoaded) {
    // The file changed since it was checked. The server holds the defaults
    // unmodified, so stopping now leaves the file as it is.
    log_.Say(llError, lcConfigurationFile,
             "The configuration file '" + options_.ConfigFile + "' changed and cannot be read any more; it was "
             "left as it is");
    // Returning here also skips Stop() and its SaveToFile(), which would write the defaults over
    // the file.
    exit_code = kExitConfiguration;
    return false;
  }
  {
    // The work files of every session go there: a planted link or a folder
    // others may write in would hand them to someone else.
    const std::string temp = server->Configuration().TempDirectory();
    // The folder is taken from the loaded configuration, so the check covers a stored folder as
    // well as one given as an option. An empty answer means that it can be used.
    const std::string problem = platform::PrivateFolderProblem(platform::ToLocalPath(temp));
    if (!problem.empty()) {
      log_.Say(llError, lcServerStart,
               "The server cannot start: the temporary folder '" + temp + "' cannot be used, " + problem +
                   "; give another with --temp-dir");
      exit_code = kExitUsage;
      return false;
    }
    log_.Say(llInformation, lcServerStart, "Temporary tables in '" + temp + "'");
  }
  // Starts from the current settings so that a field not set here keeps its value.
  TLoginThrottleSettings throttle = server->LoginThrottle().Settings();
  throttle.FreeFailures = options_.LoginFreeFailures;
  throttle.BaseDelay = std::chrono::milliseconds(options_.LoginDelayMs);
  throttle.MaxDelay = std::chrono::milliseconds(options_.LoginDelayMaxMs);
  server->LoginThrottle().SetSettings(throttle);
  server->SetLoginDeadline(std::chrono::seconds(options_.LoginDeadlineSeconds));
  server->SetCallbackAnswerTimeout(std::chrono::seconds(options_.CallbackTimeoutSeconds));
  server->SetMaxPreLoginPerAddress(options_.MaxPreLoginPerAddress);
  server->SetMaxPreLogin(options_.MaxPreLogin);
  server->SetDeadPeerSeconds(static_cast<int>(options_.DeadPeerSeconds));
  // The option counts MiB, so the default 512 becomes 512 << 20 = 536870912 bytes. The memory and
  // disk limits below are not shifted: their defaults are already in bytes.
  server->FrameBudget().SetLimit(static_cast<size_t>(options_.FrameMemoryMiB) << 20);
  server->SetRefusalLogInterval(std::chrono::seconds(options_.RefusalLogIntervalSeconds));
  server->SetReconnectGrace(std::chrono::seconds(options_.ReconnectGraceSeconds));
  server->SetMaxUserSessions(options_.MaxUserSessions);
  TUserAccounts& accounts = server->Accounts();
  // With the defaults, 256 MiB for a user and 1 GiB for all, four users at their limit use up the
  // total; the disk limits have the same ratio.
  accounts.SetUserLimit(TAccountKind::Memory, static_cast<int64_t>(options_.UserMemory));
  accounts.SetTotalLimit(TAccountKind::Memory, static_cast<int64_t>(options_.MemoryTotal));
  accounts.SetUserLimit(TAccountKind::TempDisk, static_cast<int64_t>(options_.UserTempDisk));
  accounts.SetTotalLimit(TAccountKind::TempDisk, static_cast<int64_t>(options_.TempDiskTotal));
  server->SetLostSessionLifetime(std::chrono::seconds(options_.LostSessionLifetimeSeconds));
  // Started after all the limits are set, so no client is served under other values. If the second
  // port fails, the destructor clean-up follows, not Stop().
  try {
    engine.StartMainServer();
    engine.StartAdminServer();
  } catch (...) {
    log_.Say(llError, lcServerStart, "The server cannot start: " + ErrorText(std::current_exception()));
    return false;
  }
  exit_code = kExitStopped;
  return true;
}

// Needs a successful Start(), since the server pointer is used unchecked. The ports stop first,
// then the event runs, and only then is the configuration saved.
int TProgramServer::Stop() {
  TDataEngine& engine = component_->DataEngine();
  TDataServer* server = engine.Server();
  int exit_code = kExitStopped;
  try {
    engine.StopMainServer();
    engine.StopAdminServer();
    // No scan starts a run any more; the runs under way end with their
    // programs.
    events_.StopAll();
    std::string why;
    // Done before SetActive(false), while the server is still active. A failed save changes the
    // exit code but does not keep the component from being deactivated.
    if (!server->Configuration().SaveToFile(&why)) {
      log_.Say(llError, lcConfigurationFile, "The configuration could not be saved: " + why);
      exit_code = kExitFailed;
    }
    component_->SetActive(false);
  } catch (...) {
    // An exception skips the remaining steps, possibly the save too; the destructor still ends the
    // event programs and releases the component.
    log_.Say(llError, lcServerStop, "The server did not stop cleanly: " + ErrorText(std::current_exception()));
    exit_code = kExitFailed;
  }
  return exit_code;
}

// Blocks until a stop signal arrives. The log must outlive the call, because the destructor of the
// local program runs at the return and its handlers use the log.
int RunServer(const TServerProgramOptions& options, const TServerPasswords& passwords, TProgramLog& log) {
  TProgramServer program(options, passwords, log);
  int exit_code = kExitFailed;
  if (!program.Start(exit_code)) return exit_code;
  // Prints the ports actually bound, once both have been started, so a program reading these lines
  // can connect at once. A generated password, if there is one, comes before them.
  std::printf("main port %u\nadmin port %u\n", static_cast<unsigned>(program.Server()->BoundMainPort()),
              static_cast<unsigned>(program.Server()->BoundAdminPort()));
  std::fflush(stdout);

  const int signal_number = platform::WaitForStopSignal();
  log.Say(llInformation, lcServerStop, std::string("Stopping on ") + platform::StopSignalName(signal_number));
  return program.Stop();
}

}  // namespace engine::server_program
