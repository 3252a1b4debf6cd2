// Resetting the administrator's password while the server is stopped: the
// way back in when nobody knows an administrator's password any more. The
// configuration file is read with its own password, the user "Admin" gets
// the new password and is made an administrator (added, with the default
// description, when it was deleted), and the file is saved. Nothing else in
// it changes.
//
// A server running on the same file at the time saves its own copy over the
// file when it stops; the reset is meant for a stopped server.
#pragma once

#include <optional>
#include <string>

#include "engine/server/tools/program_log.h"
#include "engine/server/tools/server_options.h"

namespace engine {
class TDataEngine;
}

namespace engine::server_program {

struct TPasswordResetResult {
  int ExitCode = 0;     // one of the program's exit codes (server_options.h)
  std::string Message;  // what happened, for the person who asked
};

// `engine` does the ciphering and compression; it need not be started.
// `new_password` must not be the well-known default.
TPasswordResetResult ResetAdminPassword(TDataEngine& engine, const std::string& config_file,
                                        const std::string& config_password, const std::string& new_password);

// The program's --reset-admin-password: the new password is `admin_password`
// or, when none was given, typed twice at the terminal. Logs the outcome;
// returns the program's exit code.
int RunAdminPasswordReset(const TServerProgramOptions& options, const std::string& config_password,
                          std::optional<std::string> admin_password, TProgramLog& log);

}  // namespace engine::server_program
