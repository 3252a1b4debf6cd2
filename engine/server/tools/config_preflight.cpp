// Checking and preparing the server's configuration file before the server
// loads it.
#include "engine/server/tools/config_preflight.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "engine/server/config/config_records.h"
#include "engine/server/config/configuration.h"
#include "engine/server/tools/password_source.h"
#include "platform/file.h"
#include "platform/last_error.h"

namespace engine::server_program {
namespace {

// "<file>.unreadable-YYYYMMDD-HHMMSS", then "-2", "-3", ... when taken.
bool SetAside(const std::string& file, std::string& aside, std::string& error) {
  std::tm now{};
  const std::time_t seconds = std::time(nullptr);
  localtime_r(&seconds, &now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &now);
  const std::string base = file + ".unreadable-" + stamp;
  platform::FileSystem* fs = platform::FileSystem::Default();
  // Only a taken name (EEXIST) leads to another try. Any other error ends the loop at once, as a
  // counter would not help there, and so does the hundredth taken name.
  for (int n = 1; n <= 100; ++n) {
    aside = n == 1 ? base : base + "-" + std::to_string(n);
    if (fs->Rename(file, aside)) return true;
    if (platform::LastError() != EEXIST) break;
  }
  error = "The unreadable configuration file '" + file + "' cannot be set aside: " +
          std::strerror(platform::LastError());
  return false;
}

// Reads the error kept from the configuration's last save, so it belongs directly after the setter
// whose write it checks. An empty text means the write went through; otherwise the result is
// filled in and the caller only has to return it.
bool Saved(TConfiguration& config, TPreflightResult& result) {
  const std::string error = config.LastSaveError();
  if (error.empty()) return true;
  result.Status = TPreflightResult::kFailed;
  result.Message = "The configuration file '" + config.FileName() + "' cannot be written: " + error;
  return false;
}

}  // namespace

// The result starts as kFailed, so a return that sets only Message already reports a failure;
// kReady is given at the very end, after every write has been checked.
TPreflightResult PrepareConfiguration(TDataEngine& engine, const TPreflightRequest& request) {
  TPreflightResult result;
  auto config = std::make_unique<TConfiguration>(engine, request.ConfigFile);
  config->SetPassword(request.ConfigPassword);
  std::string why;
  TConfigLoadResult loaded = config->LoadFromFile(&why);
  if (loaded == TConfigLoadResult::kUnreadable || loaded == TConfigLoadResult::kTooOld) {
    if (!request.SetAsideUnreadable) {
      result.Status = TPreflightResult::kUnreadable;
      result.Message = "The configuration file '" + request.ConfigFile + "' cannot be read (" + why +
                       "); it was left as it is";
      return result;
    }
    if (!SetAside(request.ConfigFile, result.SetAsidePath, result.Message)) return result;
    // A store fresh from the constructor: nothing of the refused file in it.
    config = std::make_unique<TConfiguration>(engine, request.ConfigFile);
    config->SetPassword(request.ConfigPassword);
    // With the old file renamed, this load normally finds nothing and gives kMissing, which leads
    // into the branch for a new configuration. A file that appeared meanwhile is judged by its own
    // result and is not set aside a second time.
    loaded = config->LoadFromFile(&why);
  }
  if (loaded == TConfigLoadResult::kMissing) {
    std::string password;
    if (request.AdminPassword) {
      password = *request.AdminPassword;
    } else {
      // The result carries the generated password back, so the caller can tell the administrator
      // what it is.
      password = GeneratePassword();
      result.GeneratedAdminPassword = password;
    }
    // Checked before the password is set, so no new file is written with the default.
    if (password == kDefaultAdminPassword) {
      result.Message = "The administrator password must not be the well-known default";
      return result;
    }
    config->SetUserPassword(kDefaultAdminUser, password);
    if (!Saved(*config, result)) return result;
    result.Created = true;
  } else if (loaded != TConfigLoadResult::kLoaded) {
    // Reached by every result besides kMissing and kLoaded, including a second refusal after a
    // file was set aside.
    result.Message = "The configuration file '" + request.ConfigFile + "' cannot be read (" + why + ")";
    return result;
  } else {
    result.AdminPasswordIgnored = request.AdminPassword.has_value();
  }
  // Comparing first spares an existing file a rewrite when the directory is already the one asked
  // for. The change is made on a copy of all settings, so the others go back as they were.
  if (request.TempDirectory && config->TempDirectory() != *request.TempDirectory) {
    TConfigSettings settings = config->GetConfig();
    settings.TempDirectory = *request.TempDirectory;
    config->SetConfig(settings);
    if (!Saved(*config, result)) return result;
  }
  // An existing configuration may still have the default password; that is reported to the caller
  // but does not keep the status from being kReady.
  result.DefaultAdminPassword = config->IsDefaultAdminPassword();
  result.Status = TPreflightResult::kReady;
  return result;
}

}  // namespace engine::server_program
