// qvdatfix_server_admin: administers a running database server over its
// administration port (admin_commands.h for the command line).
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/server/admin_tool/admin_client.h"
#include "engine/server/admin_tool/admin_commands.h"
#include "engine/server/tools/password_source.h"
#include "engine/storage/data_session.h"
#include "platform/socket.h"
#include "platform/terminal.h"

namespace {

namespace sa = engine::server_admin;

// A password from `file`, else `variable`, else (when `prompt` is given) the
// terminal; false with the reason in `error` for an unusable source.
bool Password(const std::string& file, std::string_view variable, const char* prompt,
              std::optional<std::string>& password, std::string& error) {
  std::string warning;
  // A true result with `password` still empty means that no source gave one, which is different
  // from a source that cannot be used. Only the former goes on to the prompt.
  if (!engine::server_program::ReadPassword(file, variable, password, error, &warning)) return false;
  // Used all the same, as the server does, but never silently.
  if (!warning.empty()) std::cerr << "qvdatfix_server_admin: warning: " << warning << "\n";
  // The prompt may give nothing as well. The function still returns true then, so callers must
  // test `password` itself.
  if (!password && prompt != nullptr) password = platform::AskTerminal(prompt, true);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The views point into argv, which outlives every use of them here.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  sa::TAdminToolOptions options;
  std::string error;
  if (!sa::ParseAdminToolOptions(args, options, error)) {
    std::cerr << argv[0] << ": " << error << "\n(" << argv[0] << " --help lists the options)\n";
    return sa::kExitUsage;
  }
  if (options.Help) {
    std::cout << sa::AdminToolUsage(argv[0]);
    return sa::kExitDone;
  }
  std::optional<std::string> password;
  std::optional<std::string> encryption;
  // The encryption password has no prompt: when neither its file nor its variable gives one,
  // `encryption` stays empty and the session keeps the engine's default.
  if (!Password(options.PasswordFile, sa::kPasswordVariable, "Password: ", password, error) ||
      !Password(options.EncryptionPasswordFile, sa::kEncryptionPasswordVariable, nullptr, encryption, error)) {
    std::cerr << argv[0] << ": " << error << "\n";
    return sa::kExitUsage;
  }
  if (options.User.empty()) {
    if (const std::optional<std::string> user = platform::AskTerminal("User: ", false)) options.User = *user;
  }
  // This tests whether a password was given, not whether it has any characters. It ends the run
  // before the engine starts or a connection is made.
  if (options.User.empty() || !password) {
    std::cerr << argv[0] << ": no user or password (see --help)\n";
    return sa::kExitUsage;
  }
  // A new password is read only when a command needs one, and once.
  std::optional<std::optional<std::string>> new_password;
  // The outer optional records that the sources have been tried, the inner one what they gave. A
  // failed attempt is remembered too, so a second call neither prompts nor prints the reason
  // again; the command just sees no password.
  const sa::TNewPasswordSource new_password_source = [&]() -> std::optional<std::string> {
    if (!new_password) {
      std::optional<std::string> read;
      std::string reason;
      if (!Password(options.NewPasswordFile, sa::kNewPasswordVariable, "New password: ", read, reason)) {
        std::cerr << argv[0] << ": " << reason << "\n";
      }
      new_password = read;
    }
    return *new_password;
  };

  // The engine is declared outside the try block so that the shutdown below can follow a failure
  // as well. The client lives inside the block and is therefore destroyed before the engine shuts
  // down, even when an exception skips Close.
  engine::TDataEngine engine;
  engine::SetDataEngine(&engine);
  engine::UseDataSessions(engine);
  int code = sa::kExitDone;
  try {
    engine.Startup("duveze.lck");
    engine::TDataSession& session = engine.AddSession();
    session.SetRemote(true);
    session.RemoteAddress = options.Address;
    session.RemotePort = options.Port;
    session.RemoteUser = options.User;
    session.RemotePassword = *password;
    session.RemoteTimeout = options.TimeoutSeconds;
    if (encryption) session.SetRemoteEncryptionPassword(*encryption);
    engine::TAdminClient client(session);
    client.Open();
    // False means the command line was refused before a request was sent, hence the usage code.
    // There is no early return, so the client is still closed and the engine shut down.
    if (!sa::RunAdminCommand(client, options.Command, new_password_source, std::cout, error)) {
      std::cerr << argv[0] << ": " << error << "\n";
      code = sa::kExitUsage;
    }
    client.Close();
  } catch (const engine::EDUVEZEEngineError& failure) {
    std::cerr << argv[0] << ": " << failure.what() << "\n";
    code = sa::kExitFailed;
  } catch (const platform::ESocketError& failure) {
    std::cerr << argv[0] << ": cannot reach the server at " << options.Address << " port " << options.Port << " ("
              << failure.what() << ")\n";
    code = sa::kExitFailed;
  } catch (const std::exception& failure) {
    // EAdminCommandFailed arrives here as a std::runtime_error, so a session id the server does
    // not know exits with 1 like any other refusal.
    std::cerr << argv[0] << ": " << failure.what() << "\n";
    code = sa::kExitFailed;
  }
  engine.Shutdown();
  // The global pointer is cleared before the local engine it points to goes out of scope.
  engine::SetDataEngine(nullptr);
  return code;
}
