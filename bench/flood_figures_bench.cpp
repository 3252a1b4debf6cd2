// How the server program stands up to the floods its limits are for,
// measured on real processes (figures, not a speed: the counters are
// seconds, MiB and lines). For each program it reports: the time a client
// with the right password waits to log in while 5 connections that never
// log in and 250 slow-byte sockets from another address are open
// (login_wait_s); the server's resident memory before, at its peak and
// after 16 logged-in clients each send, four times, a 61 KB request that
// inflates to 60 MB (rss_*_mib; refused_11016 of the 64 were answered
// 11016); and the log lines a second that a flood of refused connections
// from a blocked address causes (refusal_lines_per_s). Run with
//   qvd_bench --benchmark_filter='^BM_ServerProgramFloods/'
// and, to compare programs side by side,
//   QVD_FLOOD_SERVERS="before=/path/to/old/qvdatfix_server,after=/path/to/new" qvd_bench ...
// (without the variable, the program built here). No peer.
// BM_ServerProgramKeptStatements/<program> reports the memory of 20 kept
// statements of about 500 KB each (below).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "engine/cursors/remote/remote_param_record.h"
#include "engine/foundation/core/custom_function_params.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/server/config/configuration.h"
#include "engine/server/tests/server_fixture.h"
#include "engine/server/tools/tests/program_process.h"
#include "engine/sql/statement_rights.h"
#include "platform/testing/temp_dir.h"

namespace {

using namespace engine;
using Clock = std::chrono::steady_clock;
using program_test::Process;
using server_test::ConnectFrom;
using server_test::RawClient;

constexpr std::string_view kPassword = "Adm1n pass";

// Resident memory of `pid` in MiB, now and at its peak.
std::pair<double, double> Resident(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  double now = 0, peak = 0;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    double kib = 0;
    fields >> key >> kib;
    if (key == "VmRSS:") now = kib / 1024;
    if (key == "VmHWM:") peak = kib / 1024;
  }
  return {now, peak};
}

struct Program {
  explicit Program(const std::string& binary, const std::vector<std::string>& options = {}) : binary_(binary) {
    const std::string secret = dir / "encryption.txt";
    std::ofstream(secret) << server_test::kTestEncryptionPassword;
    std::ofstream(dir / "admin.txt") << kPassword;
    args_ = {binary, "--config", dir / "server.scf", "--address", "127.0.0.1", "--port", "0", "--admin-port", "0",
             "--temp-dir", dir / "temp", "--encryption-password-file", secret, "--admin-password-file",
             dir / "admin.txt"};
    args_.insert(args_.end(), options.begin(), options.end());
    // A first start writes the configuration; a blocked address is set in
    // it before the real start (the limit of connections stays 5).
    Start();
    Configure([](TConfigSettings& settings) { settings.BlockedAddresses = {"127.0.0.9"}; });
  }
  // Stops, changes the configuration file and starts again.
  void Change(const std::function<void(TConfiguration&)>& change) {
    Stop();
    TDataEngine engine;
    TConfiguration config(engine, dir / "server.scf");
    if (config.LoadFromFile() != TConfigLoadResult::kLoaded) throw std::runtime_error("configuration not loaded");
    change(config);
    if (!config.SaveToFile()) throw std::runtime_error("configuration not saved");
    Start();
  }
  void Configure(const std::function<void(TConfigSettings&)>& change) {
    Change([&](TConfiguration& config) {
      TConfigSettings settings = config.GetConfig();
      change(settings);
      config.SetConfig(settings);
    });
  }
  ~Program() { Stop(); }
  void Start() {
    process = std::make_unique<Process>(args_, std::vector<std::string>{}, dir / "stderr.txt");
    const std::optional<std::string> main = process->ReadLine();
    if (!main || !main->starts_with("main port ")) throw std::runtime_error("no port: " + process->Stderr());
    port = static_cast<uint16_t>(std::stoi(main->substr(10)));
    process->ReadLine();
  }
  void Stop() {
    if (!process) return;
    process->Signal(SIGTERM);
    process->Wait();
    process.reset();
  }

  platform::testing::TempDir dir;
  std::string binary_;
  std::vector<std::string> args_;
  std::unique_ptr<Process> process;
  uint16_t port = 0;
};

// The floods against the program `binary`.
void BM_ServerProgramFloods(benchmark::State& state, const std::string& binary) {
  TDataEngine engine;
  for (auto _ : state) {
    try {
      Program program(binary);
      uint16_t port = program.port;

      // 1. The login wait during a flood of connections that never log in.
      std::vector<std::unique_ptr<RawClient>> idle;
      for (int i = 0; i < 5; ++i) {
        idle.push_back(std::make_unique<RawClient>(engine, ConnectFrom("127.0.0.2", port)));
        idle.back()->Connect();
      }
      std::vector<platform::SocketStream> slow;
      const uint8_t byte = 0;
      for (int i = 0; i < 250; ++i) {
        try {
          slow.push_back(ConnectFrom("127.0.0.3", port));
          slow.back().SendAll({&byte, 1}, 1000);
        } catch (const platform::ESocketError&) {
        }
      }
      const auto began = Clock::now();
      bool logged_in = false;
      while (!logged_in && Clock::now() - began < std::chrono::seconds(330)) {
        try {
          RawClient client(engine, ConnectFrom("127.0.0.4", port));
          logged_in = client.Connect() == 0 && client.Login("Admin", kPassword) == 0;
        } catch (const std::exception&) {
        }
        if (!logged_in) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
      const double wait_s = std::chrono::duration<double>(Clock::now() - began).count();
      idle.clear();
      slow.clear();
      std::this_thread::sleep_for(std::chrono::seconds(1));

      // 2. Memory: 16 logged-in clients (room for them is made first) send a
      // 61 KB PUTBLOB inflating to 60 MB at once, four rounds.
      program.Configure([](TConfigSettings& settings) { settings.MaxConnections = 32; });
      port = program.port;
      std::vector<std::unique_ptr<RawClient>> clients;
      for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<RawClient>(engine, ConnectFrom("127.0.0.5", port)));
        clients.back()->Connect();
        clients.back()->Login("Admin", kPassword);
      }
      TFrame frame(engine);
      frame.Begin(REQUEST_PUTBLOB);
      frame.WriteU32(1);
      frame.WriteParam(std::vector<uint8_t>(60 << 20, 0));
      frame.Finish(9, kWireVersion, {});
      const double rss_before = Resident(program.process->Pid()).first;
      std::atomic<int> refused{0};
      for (int round = 0; round < 4; ++round) {
        std::vector<std::thread> senders;
        for (auto& client : clients) {
          senders.emplace_back([&, c = client.get()] {
            try {
              SendFrame(c->Stream(), frame, 10000);
              if (c->Receive() && c->Reply().Code() == DUVEZE_OSENOMEM) ++refused;
            } catch (const std::exception&) {
            }
          });
        }
        for (std::thread& sender : senders) sender.join();
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const auto [rss_after, rss_peak] = Resident(program.process->Pid());
      clients.clear();

      // 3. Log lines a second from refused connections (a blocked address),
      // four peers connecting in a loop for two seconds.
      const size_t lines_before = program.process->Stderr().size();
      std::atomic<int> refusals{0};
      const auto flood_began = Clock::now();
      std::vector<std::thread> flooders;
      for (int t = 0; t < 4; ++t) {
        flooders.emplace_back([&] {
          while (Clock::now() - flood_began < std::chrono::seconds(2)) {
            try {
              RawClient client(engine, ConnectFrom("127.0.0.9", port));
              if (client.Connect() == DUVEZE_REMOTEADDRESSBLOCK) ++refusals;
            } catch (const std::exception&) {
            }
          }
        });
      }
      for (std::thread& flooder : flooders) flooder.join();
      const double flood_s = std::chrono::duration<double>(Clock::now() - flood_began).count();
      const std::string log = program.process->Stderr().substr(lines_before);
      size_t lines = 0;
      for (size_t at = log.find("address is blocked"); at != std::string::npos;
           at = log.find("address is blocked", at + 1)) {
        ++lines;
      }
      state.counters["login_wait_s"] = wait_s;
      state.counters["rss_before_mib"] = rss_before;
      state.counters["rss_peak_mib"] = rss_peak;
      state.counters["rss_after_mib"] = rss_after;
      state.counters["refused_11016"] = refused.load();
      state.counters["refusal_lines_per_s"] = static_cast<double>(lines) / flood_s;
      state.counters["refused_connections"] = refusals.load();
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
  }
}

// The memory of prepared statements a session keeps: a client prepares 20
// statements whose text is a long IN list (about 500 KB each) and keeps
// them; the server's resident memory before, at its peak, while they are
// kept, and after the client logged out (rss_*_mib; kept_statements of the
// 20 were accepted). The accounts are set high enough for all 20.
void BM_ServerProgramKeptStatements(benchmark::State& state, const std::string& binary) {
  TDataEngine engine;
  for (auto _ : state) {
    try {
      Program program(binary, {"--user-memory", "17179869184", "--memory-total", "17179869184"});
      program.Change([&](TConfiguration& config) {
        bool failed = false;
        std::filesystem::create_directories(program.dir / "bench");
        if (!config.AddDatabase("Bench", "", program.dir / "bench", failed) ||
            !config.AddUser("keeper", "kept pass", 5, false, "") ||
            !config.AddDatabaseUser("Bench", "keeper", kAllDatabaseRights)) {
          throw std::runtime_error("database not configured");
        }
      });
      RawClient client(engine, ConnectFrom("127.0.0.5", program.port));
      client.Connect();
      if (client.Login("keeper", "kept pass") != 0) throw std::runtime_error("no login");
      const int opened = client.Exchange(REQUEST_OPENDATADIR, [&](TFrame& f) {
        f.WriteString("Bench");
        f.WriteBool(false);
      });
      if (opened != 0) throw std::runtime_error("no directory");
      const uint32_t directory = client.Reply().ReadU32();
      // A statement of the directory prepared with `sql`, executed when
      // asked: the code of the first refusal, else 0.
      const auto keep = [&](std::string_view sql, bool execute) {
        int code = client.Exchange(REQUEST_CREATESTMT, [&](TFrame& f) { f.WriteU32(directory); });
        if (code != 0) return code;
        const uint32_t statement = client.Reply().ReadU32();
        code = server_test::PrepareRaw(client, statement, sql);
        if (code != 0 || !execute) return code;
        return client.Exchange(REQUEST_EXECUTESTMT, [&](TFrame& f) {
          f.WriteU32(statement);
          WriteParamRecord(f, TCustomFunctionParams{});
          for (int flag = 0; flag < 4; ++flag) f.WriteBool(false);
        });
      };
      if (keep("CREATE TABLE t1 (id INTEGER, name VARCHAR(20))", true) != 0) {
        throw std::runtime_error("no table");
      }
      std::string sql = "SELECT * FROM t1 WHERE t1.id IN (";
      for (int n = 0; sql.size() < 500 * 1000; ++n) sql += (n == 0 ? "" : ",") + std::to_string(100000 + n);
      sql += ")";
      const double rss_before = Resident(program.process->Pid()).first;
      int kept = 0;
      for (int n = 0; n < 20; ++n) kept += keep(sql, false) == 0 ? 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const auto [rss_kept, rss_peak] = Resident(program.process->Pid());
      client.Logout();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      state.counters["rss_before_mib"] = rss_before;
      state.counters["rss_peak_mib"] = rss_peak;
      state.counters["rss_kept_mib"] = rss_kept;
      state.counters["rss_after_logout_mib"] = Resident(program.process->Pid()).first;
      state.counters["kept_statements"] = kept;
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
  }
}

// One benchmark per program of QVD_FLOOD_SERVERS ("label=path,..."), else
// the program built here.
[[maybe_unused]] const int kRegistered = [] {
  const char* list = std::getenv("QVD_FLOOD_SERVERS");
  std::istringstream items(list != nullptr ? list : std::string("built=") + QVD_SERVER_PROGRAM);
  std::string item;
  while (std::getline(items, item, ',')) {
    const size_t equals = item.find('=');
    if (equals == std::string::npos) continue;
    benchmark::RegisterBenchmark(("BM_ServerProgramFloods/" + item.substr(0, equals)).c_str(), BM_ServerProgramFloods,
                                 item.substr(equals + 1))
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark(("BM_ServerProgramKeptStatements/" + item.substr(0, equals)).c_str(),
                                 BM_ServerProgramKeptStatements, item.substr(equals + 1))
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  return 0;
}();

}  // namespace
