// Running the database server in the foreground.
#include "engine/server/tools/server_run.h"

#include <cstdio>
#include <exception>

#include "engine/components/engine_component.h"
#include "engine/server/data_server.h"
#include "engine/server/tools/config_preflight.h"
#include "engine/server/tools/event_programs.h"
#include "engine/server/tools/log_ring.h"
#include "platform/stop_signals.h"

namespace engine::server_program {
namespace {

using components::etServer;
using components::TDUVEZEEngine;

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
  if (!prepared.SetAsidePath.empty()) {
    log.Say(llWarning, lcConfigurationFile,
            "The unreadable configuration file was set aside as '" + prepared.SetAsidePath + "'");
  }
  if (!prepared.GeneratedAdminPassword.empty()) {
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

}  // namespace

int RunServer(const TServerProgramOptions& options, const TServerPasswords& passwords, TProgramLog& log) {
  // Both outlive the engine, whose server calls into them until it is freed.
  TLogRing ring(options.LogRecords);
  TEventPrograms events(options.EventsDirectory, log);
  TDUVEZEEngine* component = components::NewEngineComponent();
  struct Release {
    TDUVEZEEngine* component;
    TEventPrograms& events;
    ~Release() {
      // Freeing the server joins the event runs: end their programs first.
      events.StopAll();
      components::ReleaseEngineComponent(component);
    }
  } release{component, events};
  TDataEngine& engine = component->DataEngine();

  int exit_code = kExitStopped;
  const TPreflightResult prepared = PrepareConfiguration(
      engine, {options.ConfigFile, passwords.Config, passwords.Admin, options.TempDirectory, options.ResetConfig});
  if (!Prepared(prepared, log, exit_code)) return exit_code;

  try {
    component->SetEngineType(etServer);
    component->SetServerMainAddress(options.Address);
    component->SetServerAdminAddress(options.Address);
    component->SetServerMainPort(options.MainPort);
    component->SetServerAdminPort(options.AdminPort);
    component->SetServerConfigFileName(options.ConfigFile);
    component->SetServerConfigPassword(passwords.Config);
    if (passwords.Encryption) component->SetServerEncryptionPassword(*passwords.Encryption);
    component->OnServerLogEvent = [&log, &ring](platform::classlib::TObject*, const TServerLogRecord& record) {
      ring.Add(record);
      log.Record(record);
    };
    component->OnServerLogCount = [&ring](platform::classlib::TObject*, int32_t& count) { count = ring.Count(); };
    component->OnServerLogRecord = [&ring](platform::classlib::TObject*, int32_t number, TServerLogRecord& record) {
      ring.Get(number, record);
    };
    component->OnServerScheduledEvent = [&events](platform::classlib::TObject*, const std::string& name,
                                                  bool& completed) { completed = events.Run(name); };
    UseDataServer(engine);
    component->SetActive(true);
  } catch (...) {
    log.Say(llError, lcServerStart, "The server cannot start: " + ErrorText(std::current_exception()));
    return kExitFailed;
  }
  TDataServer* server = engine.Server();
  if (server == nullptr) {
    log.Say(llError, lcServerStart, "The server cannot start: the engine made no server");
    return kExitFailed;
  }
  if (server->ConfigLoadResult() != TConfigLoadResult::kLoaded) {
    // The file changed since it was checked. The server holds the defaults
    // unmodified, so stopping now leaves the file as it is.
    log.Say(llError, lcConfigurationFile,
            "The configuration file '" + options.ConfigFile + "' changed and cannot be read any more; it was left "
            "as it is");
    return kExitConfiguration;
  }
  try {
    engine.StartMainServer();
    engine.StartAdminServer();
  } catch (...) {
    log.Say(llError, lcServerStart, "The server cannot start: " + ErrorText(std::current_exception()));
    return kExitFailed;
  }
  std::printf("main port %u\nadmin port %u\n", static_cast<unsigned>(server->BoundMainPort()),
              static_cast<unsigned>(server->BoundAdminPort()));
  std::fflush(stdout);

  const int signal_number = platform::WaitForStopSignal();
  log.Say(llInformation, lcServerStop, std::string("Stopping on ") + platform::StopSignalName(signal_number));
  try {
    engine.StopMainServer();
    engine.StopAdminServer();
    // No scan starts a run any more; the runs under way end with their
    // programs.
    events.StopAll();
    std::string why;
    if (!server->Configuration().SaveToFile(&why)) {
      log.Say(llError, lcConfigurationFile, "The configuration could not be saved: " + why);
      exit_code = kExitFailed;
    }
    component->SetActive(false);
  } catch (...) {
    log.Say(llError, lcServerStop, "The server did not stop cleanly: " + ErrorText(std::current_exception()));
    exit_code = kExitFailed;
  }
  return exit_code;
}

}  // namespace engine::server_program
