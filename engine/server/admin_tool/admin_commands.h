// The administration tool's command line and commands: what it accepts,
// how each command maps onto the administration port's requests, and what
// it prints.
//
// Passwords never come from the command line (another user could read them
// in the process list): the administrator's, the server's encryption
// password and a user's new password each come from a file named by an
// option, from an environment variable, or (the administrator's and a new
// one) from a prompt on the terminal without echo.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engine {
class TAdminClient;
}

namespace engine::server_admin {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;  // the server refused the request, or could not be reached
inline constexpr int kExitUsage = 2;   // bad options or command, or an unusable password source

inline constexpr std::string_view kPasswordVariable = "QVDATFIX_ADMIN_PASSWORD";
inline constexpr std::string_view kNewPasswordVariable = "QVDATFIX_ADMIN_NEW_PASSWORD";
inline constexpr std::string_view kEncryptionPasswordVariable = "QVDATFIX_ADMIN_ENCRYPTION_PASSWORD";
inline constexpr uint16_t kDefaultAdminPort = 12006;

struct TAdminToolOptions {
  std::string Address = "127.0.0.1";
  uint16_t Port = kDefaultAdminPort;
  std::string User;                    // empty: asked for
  std::string PasswordFile;            // empty: the variable, else the prompt
  std::string NewPasswordFile;         // empty: the variable, else the prompt
  std::string EncryptionPasswordFile;  // empty: the variable, else the engine's default
  int TimeoutSeconds = 30;
  bool Help = false;
  std::vector<std::string> Command;  // the command and its arguments
};

// Reads `args` (without the program name): the options ("--name value" or
// "--name=value") up to the first argument that is not one, which starts
// the command. False with a one-line reason in `error` for an unknown
// option, a missing or malformed value, a missing command or an attempt
// to pass a password.
bool ParseAdminToolOptions(std::span<const std::string_view> args, TAdminToolOptions& options, std::string& error);

// The --help text: options, commands, password sources and exit codes.
std::string AdminToolUsage(std::string_view program);

// Where a user's new password comes from; none when no source gives one.
using TNewPasswordSource = std::function<std::optional<std::string>()>;

// A request the server answered with "not done" rather than an error (no
// session with the id given): the command failed as a refusal does.
class EAdminCommandFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs `command` on `client` (logged in) and prints its result to `out`.
// False with a one-line reason in `error` for an unknown command or bad
// arguments (nothing was sent then); the server's refusals are raised as
// its engine errors, a request it did not carry out as EAdminCommandFailed.
bool RunAdminCommand(TAdminClient& client, std::span<const std::string> command, const TNewPasswordSource& new_password,
                     std::ostream& out, std::string& error);

}  // namespace engine::server_admin
