// Running the database server until a stop signal: the configuration
// checked and prepared (config_preflight.h), a server engine started with
// both listeners, the bound ports printed, then on SIGTERM or SIGINT the
// listeners stopped (every connection closed and its thread joined), the
// configuration saved and the engine shut down.
//
// Standard output carries, each on a line of its own and flushed at once: a
// generated administrator password ("admin password P", only when one was
// made), then "main port N" and "admin port N". Everything else goes to the
// log.
#pragma once

#include <optional>
#include <string>

#include "engine/server/tools/program_log.h"
#include "engine/server/tools/server_options.h"

namespace engine::server_program {

// The passwords read from their sources (password_source.h).
struct TServerPasswords {
  std::string Config;                     // the configuration file's
  std::optional<std::string> Admin;       // for a new configuration
  std::optional<std::string> Encryption;  // none: the engine's default
};

// The stop signals must be blocked already (platform/stop_signals.h). Returns the
// program's exit code.
int RunServer(const TServerProgramOptions& options, const TServerPasswords& passwords, TProgramLog& log);

}  // namespace engine::server_program
