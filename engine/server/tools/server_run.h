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

#include "engine/server/tools/event_programs.h"
#include "engine/server/tools/log_ring.h"
#include "engine/server/tools/program_log.h"
#include "engine/server/tools/server_options.h"

namespace engine {
class TDataServer;
}
namespace engine::components {
class TDUVEZEEngine;
}

namespace engine::server_program {

// The passwords read from their sources (password_source.h).
struct TServerPasswords {
  std::string Config;                     // the configuration file's
  std::optional<std::string> Admin;       // for a new configuration
  std::optional<std::string> Encryption;  // none: the engine's default
};

// The program's server from its start to its stop: an engine component of
// the server type whose log hooks write the program's log and keep the ring
// of recent records, and whose scheduled-event hook runs the events
// folder's programs. Both outlive the engine, which calls into them until
// it is freed.
//
// Thread-safety: one thread calls Start, Stop and the destructor.
class TProgramServer {
 public:
  // `options`, `passwords` and `log` must outlive this object.
  TProgramServer(const TServerProgramOptions& options, const TServerPasswords& passwords, TProgramLog& log);
  // Ends the event programs still running, then frees the engine and its
  // server (joining the event runs), stopped or not.
  ~TProgramServer();
  TProgramServer(const TProgramServer&) = delete;
  TProgramServer& operator=(const TProgramServer&) = delete;

  // Prepares the configuration (config_preflight.h), starts the engine and
  // both listeners. False, with the program's exit code in `exit_code` and
  // the reason logged, when the server must not or cannot run.
  bool Start(int& exit_code);
  // After a successful Start: stops both listeners (every connection closed
  // and its thread joined), ends the event programs, saves the
  // configuration and shuts the engine down. Returns the exit code.
  int Stop();
  // The running server; null before Start.
  TDataServer* Server();

 private:
  const TServerProgramOptions& options_;
  const TServerPasswords& passwords_;
  TProgramLog& log_;
  TLogRing ring_;
  TEventPrograms events_;
  components::TDUVEZEEngine* component_;
};

// The stop signals must be blocked already (platform/stop_signals.h). Returns the
// program's exit code.
int RunServer(const TServerProgramOptions& options, const TServerPasswords& passwords, TProgramLog& log);

}  // namespace engine::server_program
