// The server program's command line: what each option sets, and the
// command lines it must refuse (with the reason naming the culprit).
#include "engine/server/tools/server_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine::server_program {
namespace {

// Runs argument lists straight through ParseServerOptions, with no server process started and no
// state shared between tests. Command lines that must be accepted go through this helper, which
// parses into fresh options and hands them back for the tests to inspect. A failed parse is
// recorded with its reason but the options are still returned, so the caller's own checks run too.
// Command lines that must be refused call ParseServerOptions directly, since those tests need its
// false result and the error text. Arguments are views, so the strings behind them must outlive
// the call.
TServerProgramOptions Parsed(std::vector<std::string_view> args) {
  TServerProgramOptions options;
  std::string error;
  EXPECT_TRUE(ParseServerOptions(args, options, error)) << error;
  return options;
}

TEST(ServerOptionsTest, EachOptionSetsItsFieldInBothSpellings) {
  // An empty command line must parse: no option is mandatory, and what is left in the fields is
  // the defaults.
  const TServerProgramOptions defaults = Parsed({});
  EXPECT_EQ(defaults.ConfigFile, kDefaultConfigFile);
  EXPECT_EQ(defaults.MainPort, kDefaultMainPort);
  EXPECT_EQ(defaults.AdminPort, kDefaultAdminPort);
  EXPECT_FALSE(defaults.TempDirectory.has_value());
  EXPECT_FALSE(defaults.ResetConfig);

  // The values sit on the edges of what is accepted: 0 and 65535 are both ends of the port range,
  // 4096 is the smallest log limit and 0 the smallest number of kept files. A bound moved inwards
  // by one therefore fails here.
  const TServerProgramOptions spaced =
      Parsed({"--config", "/srv/a.scf", "--config-password-file", "/run/c", "--admin-password-file", "/run/a",
              "--encryption-password-file", "/run/e", "--address", "127.0.0.1", "--port", "0", "--admin-port",
              "65535", "--temp-dir", "/tmp/t", "--log-file", "/var/log/s.log", "--log-max-bytes", "4096",
              "--log-keep", "0", "--reset-config"});
  const TServerProgramOptions joined =
      Parsed({"--config=/srv/a.scf", "--config-password-file=/run/c", "--admin-password-file=/run/a",
              "--encryption-password-file=/run/e", "--address=127.0.0.1", "--port=0", "--admin-port=65535",
              "--temp-dir=/tmp/t", "--log-file=/var/log/s.log", "--log-max-bytes=4096", "--log-keep=0",
              "--reset-config"});
  // Both results face the same expectations, so a spelling that drops or alters a value shows up
  // even when the other one works.
  for (const TServerProgramOptions* o : {&spaced, &joined}) {
    EXPECT_EQ(o->ConfigFile, "/srv/a.scf");
    EXPECT_EQ(o->ConfigPasswordFile, "/run/c");
    EXPECT_EQ(o->AdminPasswordFile, "/run/a");
    EXPECT_EQ(o->EncryptionPasswordFile, "/run/e");
    EXPECT_EQ(o->Address, "127.0.0.1");
    EXPECT_EQ(o->MainPort, 0);
    EXPECT_EQ(o->AdminPort, 65535);
    // An unset optional yields "" here and fails the comparison, where dereferencing it would be
    // undefined.
    EXPECT_EQ(o->TempDirectory.value_or(""), "/tmp/t");
    EXPECT_EQ(o->LogFile, "/var/log/s.log");
    EXPECT_EQ(o->LogMaxBytes, 4096u);
    EXPECT_EQ(o->LogKeep, 0u);
    EXPECT_TRUE(o->ResetConfig);
  }
  // Asking for help is a successful parse that sets a flag; the caller decides what to do with it.
  EXPECT_TRUE(Parsed({"--help"}).Help);
}

// The settings beyond the files and ports: each one's default (the help
// text's), what a value sets in both spellings (a flag has no value), and
// the values out of range, refused naming the option.
TEST(ServerOptionsTest, EachSettingsDefaultAndWhatAValueSets) {
  using Field = std::string (*)(const TServerProgramOptions&);
  // The field function turns one setting into text, so numbers, strings and flags fit the same
  // table. A bool goes through std::to_string as an integer, which is why flags expect "0" and
  // "1".
  struct Case {
    const char* option;
    const char* value;  // null: a flag
    Field field;
    std::string by_default;
    std::string given;
  };
  // Byte sizes are shifted as 64-bit values before they become text: 4 << 30 is 4294967296, one
  // more than 32 bits can hold.
  const auto n = [](uint64_t value) { return std::to_string(value); };
  // --memory-table-quota and --user-memory both read back UserMemory: they are two names for one
  // setting and must keep the same default, 256 << 20 = 268435456 bytes. When adding a row, give a
  // value that differs from the default, or an ignored option would pass.
  const Case cases[] = {
      {"--reconnect-grace", "5", [](const TServerProgramOptions& o) { return std::to_string(o.ReconnectGraceSeconds); },
       "30", "5"},
      {"--max-user-sessions", "0", [](const TServerProgramOptions& o) { return std::to_string(o.MaxUserSessions); },
       "32", "0"},
      {"--memory-table-quota", "1048576",
       [](const TServerProgramOptions& o) { return std::to_string(o.UserMemory); }, n(uint64_t{256} << 20),
       "1048576"},
      {"--user-memory", "2097152", [](const TServerProgramOptions& o) { return std::to_string(o.UserMemory); },
       n(uint64_t{256} << 20), "2097152"},
      {"--memory-total", "0", [](const TServerProgramOptions& o) { return std::to_string(o.MemoryTotal); },
       n(uint64_t{1} << 30), "0"},
      {"--user-temp-disk", "4096", [](const TServerProgramOptions& o) { return std::to_string(o.UserTempDisk); },
       n(uint64_t{1} << 30), "4096"},
      {"--temp-disk-total", "8192", [](const TServerProgramOptions& o) { return std::to_string(o.TempDiskTotal); },
       n(uint64_t{4} << 30), "8192"},
      {"--log-records", "0", [](const TServerProgramOptions& o) { return std::to_string(o.LogRecords); },
       n(kDefaultLogRecords), "0"},
      {"--events-dir", "/srv/events", [](const TServerProgramOptions& o) { return o.EventsDirectory; }, "",
       "/srv/events"},
      {"--reset-admin-password", nullptr,
       [](const TServerProgramOptions& o) { return std::to_string(o.ResetAdminPassword); }, "0", "1"},
      {"--login-free-failures", "0", [](const TServerProgramOptions& o) { return std::to_string(o.LoginFreeFailures); },
       "3", "0"},
      {"--login-delay", "20", [](const TServerProgramOptions& o) { return std::to_string(o.LoginDelayMs); }, "500",
       "20"},
      {"--login-delay-max", "60000", [](const TServerProgramOptions& o) { return std::to_string(o.LoginDelayMaxMs); },
       "16000", "60000"},
      {"--login-deadline", "3", [](const TServerProgramOptions& o) { return std::to_string(o.LoginDeadlineSeconds); },
       "10", "3"},
      {"--callback-timeout", "5",
       [](const TServerProgramOptions& o) { return std::to_string(o.CallbackTimeoutSeconds); }, "60", "5"},
      {"--max-prelogin-per-address", "2",
       [](const TServerProgramOptions& o) { return std::to_string(o.MaxPreLoginPerAddress); }, "8", "2"},
      {"--max-prelogin", "300", [](const TServerProgramOptions& o) { return std::to_string(o.MaxPreLogin); }, "64",
       "300"},
      {"--dead-peer-timeout", "0", [](const TServerProgramOptions& o) { return std::to_string(o.DeadPeerSeconds); },
       "45", "0"},
      {"--frame-memory", "64", [](const TServerProgramOptions& o) { return std::to_string(o.FrameMemoryMiB); }, "512",
       "64"},
      {"--refusal-log-interval", "5",
       [](const TServerProgramOptions& o) { return std::to_string(o.RefusalLogIntervalSeconds); }, "60", "5"},
      {"--require-encryption", nullptr,
       [](const TServerProgramOptions& o) { return std::to_string(o.RequireEncryption); }, "0", "1"},
      {"--allow-default-encryption", nullptr,
       [](const TServerProgramOptions& o) { return std::to_string(o.AllowDefaultEncryption); }, "0", "1"},
      {"--allow-older-login", nullptr,
       [](const TServerProgramOptions& o) { return std::to_string(o.AllowOlderLogin); }, "0", "1"},
  };
  const TServerProgramOptions defaults = Parsed({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(c.field(defaults), c.by_default);
    // Flags must leave the loop here: the code below builds strings from the value, which is
    // undefined for a null pointer.
    if (c.value == nullptr) {
      EXPECT_EQ(c.field(Parsed({c.option})), c.given);
      continue;
    }
    EXPECT_EQ(c.field(Parsed({c.option, c.value})), c.given);
    // Gives for example "--reconnect-grace=5". The named string keeps the characters alive while
    // the parser works on a view of them.
    const std::string joined = std::string(c.option) + "=" + c.value;
    EXPECT_EQ(c.field(Parsed({joined})), c.given);
  }
  // Many of these lie just outside a bound: 63 where 64 is accepted above, or 86401, one second
  // over a day. The -1 cases check that a negative number is refused and not wrapped round to a
  // huge unsigned one.
  for (const char* bad : {"--reconnect-grace=0", "--reconnect-grace=86401", "--max-user-sessions=65536",
                          "--memory-table-quota=-1", "--login-deadline=0", "--login-deadline=301",
                          "--callback-timeout=0", "--callback-timeout=3601",
                          "--max-prelogin-per-address=0", "--frame-memory=63", "--refusal-log-interval=0",
                          "--max-prelogin=0", "--dead-peer-timeout=7201", "--dead-peer-timeout=-1"}) {
    TServerProgramOptions options;
    std::string error;
    const std::string_view args[] = {bad};
    EXPECT_FALSE(ParseServerOptions(args, options, error)) << bad;
    // Cuts the argument at its equals sign, so "--login-deadline=301" requires "--login-deadline"
    // in the error. The name must be the one typed: a bad --memory-table-quota may not be reported
    // only as --user-memory.
    EXPECT_NE(error.find(std::string_view(bad).substr(0, std::string_view(bad).find('='))), std::string::npos)
        << error;
  }
}

TEST(ServerOptionsTest, TheConfigurationFileGetsTheExtensionTheServerForces) {
  const struct {
    std::string_view given;
    std::string_view file;
  } cases[] = {
      {"/srv/server", "/srv/server.scf"},
      {"/srv/server.scf", "/srv/server.scf"},
      {"/srv/server.SCF", "/srv/server.scf"},
      {"/srv/server.cfg", "/srv/server.cfg.scf"},
  };
  // An extension equal to .scf in any case is rewritten in lower case, so server.SCF becomes
  // server.scf. Any other extension counts as part of the name and is kept, so server.cfg becomes
  // server.cfg.scf.
  for (const auto& c : cases) EXPECT_EQ(Parsed({"--config", c.given}).ConfigFile, c.file) << c.given;
}

TEST(ServerOptionsTest, BadCommandLinesAreRefusedNamingTheCulprit) {
  // As typed the path has only 1 + 251 = 252 bytes, within the limit of 255. Its refusal shows
  // that the length is checked with the extension added.
  const std::string long_config = "/" + std::string(251, 'c');  // 256 bytes with ".scf"
  // One byte over the limit. Both long strings are declared before the table because its rows hold
  // views into them.
  const std::string long_text(256, 't');
  // Near neighbours in the table have different reasons: "--port" at the end lacks a value, while
  // "--port=" has an empty one that is not a number. "-1" after --port is read as its value, not
  // as another option. " 5" and "12x" show that the whole text must be digits, with no blanks
  // skipped and no tail ignored. Password options get a reason of their own instead of "unknown
  // option".
  const struct {
    std::vector<std::string_view> args;
    std::string_view reason;  // a part of the error
  } cases[] = {
      {{"--prot", "1"}, "unknown option '--prot'"},
      {{"server.scf"}, "unexpected argument 'server.scf'"},
      {{"-p", "1"}, "unexpected argument '-p'"},
      {{"--port"}, "--port needs a value"},
      {{"--port", "65536"}, "--port takes a whole number from 0 to 65535"},
      {{"--port", "-1"}, "--port takes"},
      {{"--port", "12x"}, "--port takes"},
      {{"--port="}, "--port takes"},
      {{"--admin-port", " 5"}, "--admin-port takes"},
      {{"--log-keep", "100"}, "--log-keep takes a whole number from 0 to 99"},
      {{"--log-max-bytes", "4095"}, "--log-max-bytes takes a whole number from 4096"},
      {{"--config="}, "--config needs a non-empty value"},
      {{"--temp-dir", ""}, "--temp-dir needs a non-empty value"},
      {{"--reset-config=yes"}, "--reset-config takes no value"},
      {{"--log-records", "1000001"}, "--log-records takes a whole number from 0 to 1000000"},
      {{"--events-dir="}, "--events-dir needs a non-empty value"},
      {{"--login-delay", "60001"}, "--login-delay takes a whole number from 0 to 60000"},
      {{"--login-delay-max="}, "--login-delay-max takes"},
      {{"--login-free-failures", "1001"}, "--login-free-failures takes a whole number from 0 to 1000"},
      {{"--reset-admin-password=x"}, "--reset-admin-password takes no value"},
      {{"--new-admin-password", "x"}, "never taken on the command line"},
      {{"--help=1"}, "--help takes no value"},
      {{"--config", long_config}, "--config takes at most 255 bytes"},
      {{"--temp-dir", long_text}, "--temp-dir takes at most 255 bytes"},
      {{"--address", long_text}, "--address takes at most 255 bytes"},
      {{"--admin-password", "secret"}, "passwords are never taken on the command line"},
      {{"--config-password=secret"}, "passwords are never taken on the command line"},
      {{"--password", "x"}, "passwords are never taken on the command line"},
  };
  for (const auto& c : cases) {
    TServerProgramOptions options;
    std::string error;
    // The first argument labels a failure, so each row needs at least one.
    EXPECT_FALSE(ParseServerOptions(c.args, options, error)) << c.args.front();
    // The reason is matched as a substring, so the wording around it may change but the quoted
    // part, including the ranges, may not.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace engine::server_program
