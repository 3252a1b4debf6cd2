// The server program's command line: what each option sets, and the
// command lines it must refuse (with the reason naming the culprit).
#include "engine/server/tools/server_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace engine::server_program {
namespace {

TServerProgramOptions Parsed(std::vector<std::string_view> args) {
  TServerProgramOptions options;
  std::string error;
  EXPECT_TRUE(ParseServerOptions(args, options, error)) << error;
  return options;
}

TEST(ServerOptionsTest, EachOptionSetsItsFieldInBothSpellings) {
  const TServerProgramOptions defaults = Parsed({});
  EXPECT_EQ(defaults.ConfigFile, kDefaultConfigFile);
  EXPECT_EQ(defaults.MainPort, kDefaultMainPort);
  EXPECT_EQ(defaults.AdminPort, kDefaultAdminPort);
  EXPECT_FALSE(defaults.TempDirectory.has_value());
  EXPECT_FALSE(defaults.ResetConfig);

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
  for (const TServerProgramOptions* o : {&spaced, &joined}) {
    EXPECT_EQ(o->ConfigFile, "/srv/a.scf");
    EXPECT_EQ(o->ConfigPasswordFile, "/run/c");
    EXPECT_EQ(o->AdminPasswordFile, "/run/a");
    EXPECT_EQ(o->EncryptionPasswordFile, "/run/e");
    EXPECT_EQ(o->Address, "127.0.0.1");
    EXPECT_EQ(o->MainPort, 0);
    EXPECT_EQ(o->AdminPort, 65535);
    EXPECT_EQ(o->TempDirectory.value_or(""), "/tmp/t");
    EXPECT_EQ(o->LogFile, "/var/log/s.log");
    EXPECT_EQ(o->LogMaxBytes, 4096u);
    EXPECT_EQ(o->LogKeep, 0u);
    EXPECT_TRUE(o->ResetConfig);
  }
  EXPECT_TRUE(Parsed({"--help"}).Help);
}

TEST(ServerOptionsTest, TheSessionLimits) {
  const TServerProgramOptions defaults = Parsed({});
  EXPECT_EQ(defaults.ReconnectGraceSeconds, 30u);
  EXPECT_EQ(defaults.MaxUserSessions, 32u);
  EXPECT_EQ(defaults.MemoryTableQuota, uint64_t{256} << 20);
  const TServerProgramOptions given =
      Parsed({"--reconnect-grace", "5", "--max-user-sessions=0", "--memory-table-quota", "1048576"});
  EXPECT_EQ(given.ReconnectGraceSeconds, 5u);
  EXPECT_EQ(given.MaxUserSessions, 0u);
  EXPECT_EQ(given.MemoryTableQuota, 1048576u);
  for (const char* bad : {"--reconnect-grace=0", "--reconnect-grace=86401", "--max-user-sessions=65536",
                          "--memory-table-quota=-1"}) {
    TServerProgramOptions options;
    std::string error;
    EXPECT_FALSE(ParseServerOptions(std::vector<std::string_view>{bad}, options, error)) << bad;
    EXPECT_NE(error.find(std::string_view(bad).substr(0, std::string_view(bad).find('='))), std::string::npos)
        << error;
  }
}

TEST(ServerOptionsTest, TheAdmissionLimits) {
  const TServerProgramOptions defaults = Parsed({});
  EXPECT_EQ(defaults.MaxPreLogin, 64u);
  EXPECT_EQ(defaults.DeadPeerSeconds, 45u);
  const TServerProgramOptions given = Parsed({"--max-prelogin", "300", "--dead-peer-timeout=0"});
  EXPECT_EQ(given.MaxPreLogin, 300u);
  EXPECT_EQ(given.DeadPeerSeconds, 0u);
  for (const char* bad : {"--max-prelogin=0", "--dead-peer-timeout=7201", "--dead-peer-timeout=-1"}) {
    TServerProgramOptions options;
    std::string error;
    EXPECT_FALSE(ParseServerOptions(std::vector<std::string_view>{bad}, options, error)) << bad;
  }
}

TEST(ServerOptionsTest, TheLogRingEventsFolderAndPasswordResetOptions) {
  const TServerProgramOptions defaults = Parsed({});
  EXPECT_EQ(defaults.LogRecords, kDefaultLogRecords);
  EXPECT_EQ(defaults.EventsDirectory, "");
  EXPECT_FALSE(defaults.ResetAdminPassword);
  const TServerProgramOptions given =
      Parsed({"--log-records=0", "--events-dir", "/srv/events", "--reset-admin-password"});
  EXPECT_EQ(given.LogRecords, 0u);
  EXPECT_EQ(given.EventsDirectory, "/srv/events");
  EXPECT_TRUE(given.ResetAdminPassword);
}

TEST(ServerOptionsTest, TheLoginThrottleOptions) {
  const TServerProgramOptions defaults = Parsed({});
  EXPECT_EQ(defaults.LoginFreeFailures, 3u);
  EXPECT_EQ(defaults.LoginDelayMs, 500u);
  EXPECT_EQ(defaults.LoginDelayMaxMs, 16000u);
  const TServerProgramOptions given =
      Parsed({"--login-free-failures", "0", "--login-delay=20", "--login-delay-max", "60000"});
  EXPECT_EQ(given.LoginFreeFailures, 0u);
  EXPECT_EQ(given.LoginDelayMs, 20u);
  EXPECT_EQ(given.LoginDelayMaxMs, 60000u);
}

TEST(ServerOptionsTest, TheServersLimitsAgainstFloods) {
  const TServerProgramOptions defaults = Parsed({});
  EXPECT_EQ(defaults.LoginDeadlineSeconds, 10u);
  EXPECT_EQ(defaults.MaxPreLoginPerAddress, 8u);
  EXPECT_EQ(defaults.FrameMemoryMiB, 512u);
  EXPECT_EQ(defaults.RefusalLogIntervalSeconds, 60u);
  const TServerProgramOptions given = Parsed({"--login-deadline=3", "--max-prelogin-per-address", "2",
                                              "--frame-memory=64", "--refusal-log-interval", "5"});
  EXPECT_EQ(given.LoginDeadlineSeconds, 3u);
  EXPECT_EQ(given.MaxPreLoginPerAddress, 2u);
  EXPECT_EQ(given.FrameMemoryMiB, 64u);
  EXPECT_EQ(given.RefusalLogIntervalSeconds, 5u);
  for (const char* bad : {"--login-deadline=0", "--login-deadline=301", "--max-prelogin-per-address=0",
                          "--frame-memory=63", "--refusal-log-interval=0"}) {
    TServerProgramOptions options;
    std::string error;
    const std::string_view args[] = {bad};
    EXPECT_FALSE(ParseServerOptions(args, options, error)) << bad;
  }
}

TEST(ServerOptionsTest, TheEncryptionAndLoginFormOptions) {
  const TServerProgramOptions defaults = Parsed({});
  EXPECT_FALSE(defaults.RequireEncryption);
  EXPECT_FALSE(defaults.AllowDefaultEncryption);
  EXPECT_FALSE(defaults.AllowOlderLogin);
  const TServerProgramOptions given =
      Parsed({"--require-encryption", "--allow-default-encryption", "--allow-older-login"});
  EXPECT_TRUE(given.RequireEncryption);
  EXPECT_TRUE(given.AllowDefaultEncryption);
  EXPECT_TRUE(given.AllowOlderLogin);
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
  for (const auto& c : cases) EXPECT_EQ(Parsed({"--config", c.given}).ConfigFile, c.file) << c.given;
}

TEST(ServerOptionsTest, BadCommandLinesAreRefusedNamingTheCulprit) {
  const std::string long_config = "/" + std::string(251, 'c');  // 256 bytes with ".scf"
  const std::string long_text(256, 't');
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
    EXPECT_FALSE(ParseServerOptions(c.args, options, error)) << c.args.front();
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace engine::server_program
