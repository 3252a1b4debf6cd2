// Resetting the administrator's password offline.
#include "engine/server/tools/password_reset.h"

#include "engine/components/engine_component.h"
#include "engine/server/config/config_records.h"
#include "engine/server/config/configuration.h"
#include "engine/server/tools/password_source.h"
#include "platform/terminal.h"

namespace engine::server_program {

// Loads the configuration, changes the one user in memory and saves the whole configuration back.
// The returns before SaveToFile leave the file untouched. The caller reads the outcome from
// ExitCode, where kExitStopped stands for success in both the reset and the added case.
TPasswordResetResult ResetAdminPassword(TDataEngine& engine, const std::string& config_file,
                                        const std::string& config_password, const std::string& new_password) {
  if (new_password == kDefaultAdminPassword) {
    return {kExitUsage, "The administrator password must not be the well-known default"};
  }
  TConfiguration config(engine, config_file);
  // Must come before LoadFromFile, which deciphers the file with this password.
  config.SetPassword(config_password);
  std::string why;
  const TConfigLoadResult loaded = config.LoadFromFile(&why);
  // A missing file gets its own answer, because the remedy differs: nothing is damaged, there is
  // just nothing to reset yet.
  if (loaded == TConfigLoadResult::kMissing) {
    return {kExitFailed, "There is no configuration file '" + config_file +
                             "': start the server once to make one with the password given"};
  }
  if (loaded != TConfigLoadResult::kLoaded) {
    return {kExitConfiguration,
            "The configuration file '" + config_file + "' cannot be read (" + why + "); it was left as it is"};
  }
  std::string password;
  std::string description;
  uint16_t max_connections = 0;
  bool administrator = false;
  // GetUser hands back the user's present settings, so that ModifyUser can write the connection
  // limit and description again unchanged. The old password it also returns is not used.
  const bool found = config.GetUser(kDefaultAdminUser, password, max_connections, administrator, description);
  if (found) {
    // The administrator flag is passed as true whatever was read: an Admin found with 5
    // connections and no administrator right keeps the 5 and regains the right.
    config.ModifyUser(kDefaultAdminUser, new_password, max_connections, true, description);
  } else {
    config.AddUser(kDefaultAdminUser, new_password, TConfigUser{}.MaxConnections, true, kDefaultAdminDescription);
  }
  if (!config.SaveToFile(&why)) {
    return {kExitFailed, "The configuration file '" + config_file + "' cannot be written: " + why};
  }
  return {kExitStopped, found ? "The password of the administrator Admin was reset"
                              : "The administrator Admin was added with the password given"};
}

int RunAdminPasswordReset(const TServerProgramOptions& options, const std::string& config_password,
                          std::optional<std::string> admin_password, TProgramLog& log) {
  if (!admin_password) {
    std::optional<std::string> typed = platform::AskTerminal("New password for Admin: ", true);
    // The second question is asked only when the first got an answer; without a terminal both stay
    // empty.
    const std::optional<std::string> again =
        typed ? platform::AskTerminal("The same again: ", true) : std::nullopt;
    std::string error;
    if (!typed || !again) {
      error = "No password given: use --admin-password-file, $" + std::string(kAdminPasswordVariable) +
              " or a terminal";
    } else if (*typed != *again) {
      // The two are compared as typed, before CheckPassword may strip a line ending from the
      // first.
      error = "The two passwords typed differ";
    } else if (CheckPassword("the password typed", *typed, error)) {
      admin_password = std::move(typed);
    }
    // Still empty here means that one of the branches above failed and has filled `error`.
    if (!admin_password) {
      log.Say(llError, lcConfigurationFile, error);
      return kExitUsage;
    }
  }
  components::TDUVEZEEngine* component = components::NewEngineComponent();
  const TPasswordResetResult result =
      ResetAdminPassword(component->DataEngine(), options.ConfigFile, config_password, *admin_password);
  // Released only after the reset is done with its data engine; `result` owns its message and
  // outlives it.
  components::ReleaseEngineComponent(component);
  log.Say(result.ExitCode == kExitStopped ? llInformation : llError, lcConfigurationFile, result.Message);
  return result.ExitCode;
}

}  // namespace engine::server_program
