// Reading the server program's command line.
#include "engine/server/tools/server_options.h"

#include <charconv>

#include "engine/foundation/text/path_names.h"

namespace engine::server_program {
namespace {

// Turns the argument list into TServerProgramOptions. ParseServerOptions splits an argument into
// name and value, looks the name up in kOptionNames, and hands the TOption found there to Apply,
// which checks the value and stores it. Parsing stops at the first bad argument with the reason in
// `error`; what earlier arguments stored stays, so the options are of no use after a false. A new
// option needs an enumerator here, a row in kOptionNames, a case in Apply and a paragraph in
// ServerUsage.
enum class TOption {
  kConfig,
  kConfigPasswordFile,
  kAdminPasswordFile,
  kEncryptionPasswordFile,
  kAddress,
  kPort,
  kAdminPort,
  kTempDir,
  kLogFile,
  kLogMaxBytes,
  kLogKeep,
  kLogRecords,
  kEventsDir,
  kLoginFreeFailures,
  kLoginDelay,
  kLoginDelayMax,
  kLoginDeadline,
  kCallbackTimeout,
  kMaxPreLoginPerAddress,
  kMaxPreLogin,
  kDeadPeerTimeout,
  kFrameMemory,
  kRefusalLogInterval,
  kReconnectGrace,
  kMaxUserSessions,
  kUserMemory,
  kMemoryTotal,
  kUserTempDisk,
  kTempDiskTotal,
  kLostSessionLifetime,
  kResetConfig,
  kResetAdminPassword,
  kRequireEncryption,
  kAllowDefaultEncryption,
  kAllowOlderLogin,
  kHelp,
};

// One spelling of an option. The name includes its dashes and is compared whole, so abbreviations
// are not recognised.
struct TOptionName {
  std::string_view name;
  TOption option;
  // True: a value must follow, after "=" or as the next argument. False: a value is refused, even
  // the empty one of "--help=".
  bool takes_value;
};

// Two rows may share a TOption, which is how an older name sets the same field as the newer one.
// Keep the names themselves distinct, since the lookup takes one row for a name.
constexpr TOptionName kOptionNames[] = {
    {"--config", TOption::kConfig, true},
    {"--config-password-file", TOption::kConfigPasswordFile, true},
    {"--admin-password-file", TOption::kAdminPasswordFile, true},
    {"--encryption-password-file", TOption::kEncryptionPasswordFile, true},
    {"--address", TOption::kAddress, true},
    {"--port", TOption::kPort, true},
    {"--admin-port", TOption::kAdminPort, true},
    {"--temp-dir", TOption::kTempDir, true},
    {"--log-file", TOption::kLogFile, true},
    {"--log-max-bytes", TOption::kLogMaxBytes, true},
    {"--log-keep", TOption::kLogKeep, true},
    {"--log-records", TOption::kLogRecords, true},
    {"--events-dir", TOption::kEventsDir, true},
    {"--login-free-failures", TOption::kLoginFreeFailures, true},
    {"--login-delay", TOption::kLoginDelay, true},
    {"--login-delay-max", TOption::kLoginDelayMax, true},
    {"--login-deadline", TOption::kLoginDeadline, true},
    {"--callback-timeout", TOption::kCallbackTimeout, true},
    {"--max-prelogin-per-address", TOption::kMaxPreLoginPerAddress, true},
    {"--max-prelogin", TOption::kMaxPreLogin, true},
    {"--dead-peer-timeout", TOption::kDeadPeerTimeout, true},
    {"--frame-memory", TOption::kFrameMemory, true},
    {"--refusal-log-interval", TOption::kRefusalLogInterval, true},
    {"--reconnect-grace", TOption::kReconnectGrace, true},
    {"--max-user-sessions", TOption::kMaxUserSessions, true},
    {"--user-memory", TOption::kUserMemory, true},
    {"--memory-total", TOption::kMemoryTotal, true},
    {"--user-temp-disk", TOption::kUserTempDisk, true},
    {"--temp-disk-total", TOption::kTempDiskTotal, true},
    // The older names of the first two, from when they bounded the
    // Memory tables alone.
    {"--memory-table-quota", TOption::kUserMemory, true},
    {"--memory-table-total", TOption::kMemoryTotal, true},
    {"--lost-session-lifetime", TOption::kLostSessionLifetime, true},
    {"--reset-config", TOption::kResetConfig, false},
    {"--reset-admin-password", TOption::kResetAdminPassword, false},
    {"--require-encryption", TOption::kRequireEncryption, false},
    {"--allow-default-encryption", TOption::kAllowDefaultEncryption, false},
    {"--allow-older-login", TOption::kAllowOlderLogin, false},
    {"--help", TOption::kHelp, false},
};

// In bytes, not characters, and inclusive: a UTF-8 path reaches it sooner than its visible length
// suggests.
constexpr size_t kMaxShortText = 255;

// Decimal digits only (no sign, no blanks), within [low, high].
bool ParseNumber(std::string_view text, uint64_t low, uint64_t high, uint64_t& value) {
  // The largest 64-bit number, 18446744073709551615, has 20 digits, so longer text is refused
  // unread, even when it is only padded with zeros.
  if (text.empty() || text.size() > 20) return false;
  // from_chars ignores the locale and reports a number too large for 64 bits as an error instead
  // of wrapping it.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The test of `end` refuses trailing text: "80x" parses as 80 but stops at the "x". `value` may
  // already be overwritten when the answer is false, so callers use it only after true.
  return error == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

bool LooksLikePasswordOption(std::string_view name) {
  // Asked only about names missing from the table, so --reset-admin-password does not come here.
  // "--admin-password" matches and gets the advice; a misspelt "--admn-password-file" ends in
  // "-file" and is reported as unknown.
  return name.find("password") != std::string_view::npos && !name.ends_with("-file");
}

// Checks and stores one option. `name` is the spelling the user typed, so a message about an older
// name quotes that name. The helpers below set `error` themselves; a case just returns their
// false.
bool Apply(TOption option, std::string_view name, std::string_view value, TServerProgramOptions& options,
           std::string& error) {
  // Filled by in_range; a case reads it only after in_range returned true.
  uint64_t number = 0;
  auto non_empty = [&](std::string& target) {
    // Catches "--log-file=" as well as an empty argument after the name. The target keeps its
    // earlier value on refusal.
    if (value.empty()) {
      error = std::string(name) + " needs a non-empty value";
      return false;
    }
    target = std::string(value);
    return true;
  };
  // The server keeps these as short strings and would cut a longer one.
  auto short_text = [&](std::string& target) {
    // Looks at the stored target rather than at `value`, because a case may have changed the text
    // on the way, as kConfig does with the extension.
    if (target.size() <= kMaxShortText) return true;
    error = std::string(name) + " takes at most " + std::to_string(kMaxShortText) + " bytes";
    return false;
  };
  auto in_range = [&](uint64_t low, uint64_t high) {
    // Both bounds are allowed values. Each case picks a `high` that fits its field, so the casts
    // to narrower types below lose nothing.
    if (ParseNumber(value, low, high, number)) return true;
    error = std::string(name) + " takes a whole number from " + std::to_string(low) + " to " +
            std::to_string(high) + ", not '" + std::string(value) + "'";
    return false;
  };
  // There is no default label, so a compiler that warns about unhandled enumerators points out an
  // option added to TOption but forgotten here.
  switch (option) {
    case TOption::kConfig:
      if (!non_empty(options.ConfigFile)) return false;
      // Done before the length check, so that the added extension counts: a name of 253 bytes
      // without it becomes 257 and is refused.
      options.ConfigFile = ForceFileExt(options.ConfigFile, ".scf", ".scf");
      return short_text(options.ConfigFile);
    case TOption::kConfigPasswordFile: return non_empty(options.ConfigPasswordFile);
    case TOption::kAdminPasswordFile: return non_empty(options.AdminPasswordFile);
    case TOption::kEncryptionPasswordFile: return non_empty(options.EncryptionPasswordFile);
    // Unlike the paths, this value may be empty: "--address=" stores an empty string. Whether the
    // text is a usable address is not checked here.
    case TOption::kAddress: options.Address = std::string(value); return short_text(options.Address);
    case TOption::kPort:
      // 65535 is the most a uint16_t holds. 0 is accepted and asks for any free port.
      if (!in_range(0, 65535)) return false;
      options.MainPort = static_cast<uint16_t>(number);
      return true;
    case TOption::kAdminPort:
      if (!in_range(0, 65535)) return false;
      options.AdminPort = static_cast<uint16_t>(number);
      return true;
    case TOption::kTempDir: {
      // Read into a local first, so that TempDirectory changes only once both checks have passed.
      std::string dir;
      if (!non_empty(dir) || !short_text(dir)) return false;
      options.TempDirectory = std::move(dir);
      return true;
    }
    case TOption::kLogFile: return non_empty(options.LogFile);
    case TOption::kLogMaxBytes:
      // The upper bound is 2 to the 40th, 1099511627776 bytes or 1 TiB. The shift needs the 64-bit
      // operand: a plain int is too narrow for it.
      if (!in_range(kMinLogMaxBytes, uint64_t{1} << 40)) return false;
      options.LogMaxBytes = number;
      return true;
    case TOption::kLogKeep:
      // 0 is allowed: TRotatingLog then deletes the full file instead of renaming it, and keeps no
      // older ones.
      if (!in_range(0, kMaxLogKeep)) return false;
      options.LogKeep = static_cast<uint32_t>(number);
      return true;
    case TOption::kLogRecords:
      // The upper bound also limits memory, since TLogRing can grow to more than twice this many
      // records.
      if (!in_range(0, kMaxLogRecords)) return false;
      options.LogRecords = static_cast<uint32_t>(number);
      return true;
    case TOption::kEventsDir: return non_empty(options.EventsDirectory);
    case TOption::kLoginFreeFailures:
      // 0 leaves no free failures, so the slowing starts with the first one.
      if (!in_range(0, kMaxLoginFreeFailures)) return false;
      options.LoginFreeFailures = static_cast<uint32_t>(number);
      return true;
    case TOption::kLoginDelay:
    case TOption::kLoginDelayMax:
      // Both delays are in milliseconds and share one range. The conditional below selects the
      // field itself, not a copy, which is why it can stand left of the assignment.
      if (!in_range(0, kMaxLoginDelayMs)) return false;
      (option == TOption::kLoginDelay ? options.LoginDelayMs : options.LoginDelayMaxMs) = static_cast<uint32_t>(number);
      return true;
    case TOption::kLoginDeadline:
      // ServerUsage writes these bounds out as "1 to 300"; a change here must be made there too.
      // The same holds for the callback timeout below.
      if (!in_range(1, 300)) return false;
      options.LoginDeadlineSeconds = static_cast<uint32_t>(number);
      return true;
    case TOption::kCallbackTimeout:
      if (!in_range(1, 3600)) return false;
      options.CallbackTimeoutSeconds = static_cast<uint32_t>(number);
      return true;
    case TOption::kMaxPreLoginPerAddress:
      // At least 1, because a limit of 0 would leave no room for a connection that has yet to log
      // in.
      if (!in_range(1, 100000)) return false;
      options.MaxPreLoginPerAddress = static_cast<uint32_t>(number);
      return true;
    case TOption::kMaxPreLogin:
      if (!in_range(1, 100000)) return false;
      options.MaxPreLogin = static_cast<uint32_t>(number);
      return true;
    case TOption::kDeadPeerTimeout:
      // 0 is a setting of its own, not a very short time: it turns keepalive off.
      if (!in_range(0, 7200)) return false;
      options.DeadPeerSeconds = static_cast<uint32_t>(number);
      return true;
    case TOption::kFrameMemory:
      // Counted in MiB, not bytes: from 64 MiB to 1048576 MiB, which is 1 TiB. The memory and disk
      // limits further down are in bytes.
      if (!in_range(64, uint64_t{1} << 20)) return false;
      options.FrameMemoryMiB = number;
      return true;
    case TOption::kRefusalLogInterval:
      // From one second to 86400, a full day. 0 is refused, as the summaries need an interval.
      if (!in_range(1, 86400)) return false;
      options.RefusalLogIntervalSeconds = static_cast<uint32_t>(number);
      return true;
    case TOption::kReconnectGrace:
      // The usage text gives the upper bound as the number 86400, so a new value of the constant
      // has to be carried over there.
      if (!in_range(1, kMaxReconnectGraceSeconds)) return false;
      options.ReconnectGraceSeconds = static_cast<uint32_t>(number);
      return true;
    case TOption::kMaxUserSessions:
      // 0 means no limit, so it is the loosest setting and not the strictest.
      if (!in_range(0, 65535)) return false;
      options.MaxUserSessions = static_cast<uint32_t>(number);
      return true;
    case TOption::kUserMemory:
    case TOption::kMemoryTotal:
    case TOption::kUserTempDisk:
    case TOption::kTempDiskTotal:
      // Four byte limits with one range, up to 1 TiB. The chained conditional below yields the
      // chosen field as an assignable object, which requires the four fields to have the same
      // type. Its last arm needs no test, as kTempDiskTotal is the one label left. A fifth limit
      // added to these labels needs an arm of its own, or it would overwrite TempDiskTotal.
      if (!in_range(0, uint64_t{1} << 40)) return false;
      (option == TOption::kUserMemory    ? options.UserMemory
       : option == TOption::kMemoryTotal ? options.MemoryTotal
       : option == TOption::kUserTempDisk ? options.UserTempDisk
                                          : options.TempDiskTotal) = number;
      return true;
    case TOption::kLostSessionLifetime:
      // Seconds, at least 1. This is separate from the reconnect grace, which governs lost
      // sessions that still hold something.
      if (!in_range(1, kMaxLostSessionLifetimeSeconds)) return false;
      options.LostSessionLifetimeSeconds = static_cast<uint32_t>(number);
      return true;
    // The switches from here on ignore `value`, which arrives empty. They can only turn a setting
    // on, so giving one twice changes nothing.
    case TOption::kResetConfig: options.ResetConfig = true; return true;
    case TOption::kResetAdminPassword: options.ResetAdminPassword = true; return true;
    case TOption::kRequireEncryption: options.RequireEncryption = true; return true;
    case TOption::kAllowDefaultEncryption: options.AllowDefaultEncryption = true; return true;
    case TOption::kAllowOlderLogin: options.AllowOlderLogin = true; return true;
    case TOption::kHelp: options.Help = true; return true;
  }
  // Reached only by a TOption outside the enumerators, as each case above returns; it also keeps
  // compilers from warning about a missing return.
  return true;
}

}  // namespace

// Works from left to right, so of an option given twice the later one wins: "--port 1 --port 2"
// leaves 2. No arguments at all is a success that leaves `options` as it came. Apply copies the
// texts it stores, so `args` need not outlive the call.
bool ParseServerOptions(std::span<const std::string_view> args, TServerProgramOptions& options,
                        std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Refuses single-dash forms such as "-p" and stray words. A bare "--" passes this test and
    // then fails as an unknown option.
    if (!arg.starts_with("--")) {
      error = "unexpected argument '" + std::string(arg) + "'";
      return false;
    }
    std::string_view name = arg;
    // Optional, to tell "no value given" from the empty value in "--address=".
    std::optional<std::string_view> value;
    // Splits at the first "=", so the value may contain more of them: "--log-file=a=b" names the
    // file "a=b".
    if (const size_t equals = arg.find('='); equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    const TOptionName* known = nullptr;
    // A plain scan is enough for a short table read once at the start.
    for (const TOptionName& candidate : kOptionNames) {
      if (candidate.name == name) known = &candidate;
    }
    if (known == nullptr) {
      // Only the name is quoted in either message: with "--password=abc" the part after the "="
      // does not reach standard error or a captured log.
      error = LooksLikePasswordOption(name)
                  ? "passwords are never taken on the command line: use the --...-password-file "
                    "options or their environment variables (see --help)"
                  : "unknown option '" + std::string(name) + "'";
      return false;
    }
    if (!known->takes_value) {
      if (value) {
        error = std::string(name) + " takes no value";
        return false;
      }
    } else if (!value) {
      // Nothing follows the last argument, so there is no value to take; this also keeps the read
      // below within `args`.
      if (i + 1 == args.size()) {
        error = std::string(name) + " needs a value";
        return false;
      }
      // Moves the loop past the value, so it is not parsed as an option itself. The next argument
      // is taken whatever it looks like: "--log-file --help" logs to a file named "--help".
      value = args[++i];
    }
    // Switches have no value here and pass an empty one, which Apply does not read for them.
    if (!Apply(known->option, name, value.value_or(""), options, error)) return false;
  }
  return true;
}

// Builds the help text from raw string literals, broken off where a shared constant goes in. The
// default file name and the variable names thus follow their constants, while the other defaults
// and ranges are typed by hand and must be kept in step with Apply and the option defaults.
std::string ServerUsage(std::string_view program) {
  std::string text = "Usage: " + std::string(program) + " [options]\n";
  // Everything inside a raw literal is printed as it stands, including line breaks and leading
  // blanks, so the columns are aligned here by hand. A closing parenthesis directly followed by a
  // double quote would end the literal early.
  text += R"(Runs the QvDatFix database server in the foreground until SIGTERM or SIGINT.

Options:
  --config FILE                the configuration file (".scf" is added unless the
                               name ends in it); default )" +
          std::string(kDefaultConfigFile) + R"(
  --config-password-file FILE  the file's first line enciphers the configuration
                               file; else $)" +
          std::string(kConfigPasswordVariable) + R"(, else the engine's default
  --admin-password-file FILE   the first line is the password of the user "Admin"
                               of a new configuration; else $)" +
          std::string(kAdminPasswordVariable) + R"(,
                               else one is generated and printed once
  --encryption-password-file FILE
                               the first line keys the encryption of client
                               connections; else $)" +
          std::string(kEncryptionPasswordVariable) + R"(, else the
                               engine's default
  --require-encryption         refuse client connections (and reconnections) of
                               the main port that are not encrypted; the
                               administration port always requires encryption
  --allow-default-encryption   listen beyond the loopback addresses although no
                               encryption password was given: the engine's
                               default key is public, so anyone on the path
                               reads every password. Without this option the
                               server refuses to start so; with it, it warns at
                               every start
  --allow-older-login          serve clients that do not offer the challenge
                               login: their logins can be replayed and their
                               sessions taken over by what crosses in clear.
                               Warned at every start
  --address ADDR               listen on this address only (default: all)
  --port N                     the main port (default 12005; 0: any free port)
  --admin-port N               the administration port (default 12006; 0: any)
  --temp-dir DIR               the server's temporary directory (kept in the
                               configuration); default the private folder
                               $TMPDIR/qvdatfix-<uid> (/tmp when TMPDIR is
                               unset), made with mode 0700
  --log-file FILE              also log to FILE, rotated at --log-max-bytes N
                               (default 10485760) keeping --log-keep N older
                               files FILE.1 ... (default 5); the security
                               records also to FILE.security, the refused
                               logins to FILE.refusals, rotated the same way
  --log-records N              keep the newest N log records for the
                               administration port's log requests (default
                               10000; 0 keeps none)
  --events-dir DIR             a scheduled event runs the program DIR/NAME of
                               its name, without a shell or arguments, and
                               completes when it exits with status 0; without
                               this option no event completes. Names with "/",
                               "\" or ".." are refused. Programs still running
                               when the server stops get SIGTERM, then SIGKILL
                               5 seconds later
  --login-free-failures N      failed logins an address or a user name may have
                               before its logins are slowed (default 3)
  --login-delay MS             the delay, in milliseconds, after the first failure
                               past those; each further one doubles it (default
                               500; 0 slows nothing)
  --login-delay-max MS         the longest delay (default 16000); an address with
                               more logins waiting than that covers is refused
                               unchecked
  --login-deadline SECONDS     a connection must log in within this time of
                               being accepted (default 10; 1 to 300)
  --callback-timeout SECONDS   a client must answer a question the server asks
                               in the middle of a request (a callback filter's
                               record, a table password) within this time,
                               whatever else it sends; a callback filter then
                               ends with 11285 and lets go of its table, and
                               the request asks nothing more (default 60;
                               1 to 3600)
  --max-prelogin-per-address N connections not logged in yet that one address
                               may hold (default 8)
  --max-prelogin N             connections not logged in yet from all addresses
                               together; past it one of the address shed most
                               lately is closed for the new one (default 64)
  --dead-peer-timeout SECONDS  keepalive: a client that vanished without a word
                               is found within about this time (default 45;
                               0 turns keepalive off)
  --frame-memory MIB           memory all large requests in progress may hold
                               together; past it a request is answered 11016
                               (default 512; at least 64)
  --refusal-log-interval SECONDS
                               refused connections from one address are logged
                               once, then summarised once per interval
                               (default 60)
  --reconnect-grace SECONDS    how long a client whose connection was lost keeps
                               its transaction, locks and open tables for a
                               reconnection (default 30, at most 86400); then
                               its session ends and rolls back
  --max-user-sessions N        sessions one user may have, connected or lost
                               (default 32; 0: no limit); past it the user's
                               lost sessions end, longest idle first
  --user-memory BYTES          the memory one user's sessions may keep between
                               requests: "Memory" tables (over all the user's
                               client processes), prepared statements, table
                               streams being built (default 268435456); past
                               it requests fail with 11016, Memory tables are
                               full (9479). Older name: --memory-table-quota
  --memory-total BYTES         the same for all users together (default
                               1073741824). Older name: --memory-table-total
  --user-temp-disk BYTES       the temporary disk one user's sessions may keep:
                               the result tables of their statements (default
                               1073741824); past it requests fail with 11016
  --temp-disk-total BYTES      the same for all users together (default
                               4294967296)
  --lost-session-lifetime SECONDS
                               how long a lost session that holds nothing (no
                               transaction, table or Memory table) waits for
                               its client to reconnect (default 3600); one that
                               holds something ends after --reconnect-grace
  --reset-config               when the configuration file cannot be read,
                               rename it aside (FILE.unreadable-<time>) and start
                               from a new configuration
  --reset-admin-password       set the password of the user "Admin" in the
                               configuration file (added as an administrator
                               when missing) and exit without serving; the
                               password comes from --admin-password-file, else
                               $)" + std::string(kAdminPasswordVariable) + R"(, else a prompt on
                               the terminal. Run it while the server is stopped:
                               a running server saves its own configuration
                               over the file when it stops
  --help                       this text

Once listening it prints "main port N" and "admin port N" on lines of their
own. Log lines go to standard error (and the log file), tab-separated: time,
level, category, message, address, user, request, session.

Exit codes:
  0  stopped by SIGTERM or SIGINT; the configuration was saved
  1  could not start (a port in use, a file that cannot be written), or the
     configuration could not be saved at the stop
  2  bad options, a password file that cannot be used, listening beyond
     loopback with the engine's default encryption password (give
     --encryption-password-file, --address 127.0.0.1 or
     --allow-default-encryption), or a private temporary folder that is not
     safe to use
  3  the configuration file cannot be read (damaged, another password, another
     version); it was left untouched
)";
  // The text already ends with a line break, which main relies on: fputs adds none.
  return text;
}

}  // namespace engine::server_program
