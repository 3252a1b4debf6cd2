// The remote client against the real server: a TDataSession (and the
// session component that activates one) connecting to a TDataServer on
// 127.0.0.1, in this process and in a child process (this executable run
// again, its role named by an environment variable). Test handlers in the
// server's dispatch echo bodies, report the server side of a session and
// cut replies.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/components_init.h"
#include "engine/components/engine_component.h"
#include "engine/components/session_component.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/server/tests/remote_test_support.h"
#include "engine/server/tests/server_fixture.h"
#include "engine/storage/data_session.h"

extern char** environ;

namespace engine::server_test {
namespace {

namespace cl = platform::classlib;

// Set in a child process started by these tests: "server IN OUT" serves
// until IN reaches its end, writing every log message and the port
// ("port N") to OUT, one a line; "client PORT OUT" logs in as bob, writes
// a line to OUT and waits to be killed. The child takes its role in a
// global test environment, before any test runs.
constexpr const char* kChildRoleVariable = "QVD_REMOTE_TEST_CHILD";
constexpr std::string_view kPortLine = "port ";

// The dispatch's test handlers. A read and a change: whether a cut reply is
// sent again depends on which.
constexpr TRequestCode kEchoRead = REQUEST_GETSERVERNAME;
constexpr TRequestCode kEchoChange = REQUEST_APPENDRECORD;
constexpr TRequestCode kSessionReport = REQUEST_GETSERVERDESC;
constexpr size_t kMaxEcho = 1 << 20;

// Calls numbered up to `cuts` close the connection instead of replying;
// those up to `slow` reply after the client's one-second time-out.
struct EchoCounts {
  std::atomic<int> calls{0};
  std::atomic<int> cuts{0};
  std::atomic<int> slow{0};
};

// Echoes the request's body after the connection's encryption; a cut call
// ends the connection without a reply, after the request ran.
void Echo(TServerThread& thread, EchoCounts& counts) {
  std::vector<uint8_t> body;
  thread.Request().ReadBytes(body, kMaxEcho);
  const int call = ++counts.calls;
  if (call <= counts.cuts.load()) {
    thread.CloseConnection();
    return;
  }
  if (call <= counts.slow.load()) std::this_thread::sleep_for(1500ms);
  thread.BeginReply(kReplySuccess);
  thread.Reply().WriteBool(thread.Encrypted);
  thread.Reply().WriteParam(body);
  thread.FinishReply();
}

// The settings the client sent, as the server's engine session holds them.
void ReportSession(TServerThread& thread) {
  const TDataSession& session = thread.ServerSession()->EngineSession();
  thread.BeginReply(kReplySuccess);
  TFrame& reply = thread.Reply();
  reply.WriteBool(session.ForceBufferFlush());
  reply.WriteBool(session.StrictChangeDetection());
  reply.WriteU8(session.LockRetryCount());
  reply.WriteU16(session.LockWaitTime());
  reply.WriteU8(session.LockProtocol());
  reply.WriteU16(session.ProgressSteps());
  reply.WriteString(session.SessionName);
  thread.FinishReply();
}

void InstallHandlers(TDataServer& server, EchoCounts& read, EchoCounts& change) {
  server.SetRequestHandlerForTest(kEchoRead, [&read](TServerThread& t) { Echo(t, read); });
  server.SetRequestHandlerForTest(kEchoChange, [&change](TServerThread& t) { Echo(t, change); });
  server.SetRequestHandlerForTest(kSessionReport, [](TServerThread& t) { ReportSession(t); });
}

// Sends `code` with `body` (none when empty), raises the reply's error and
// hands the reply to `read` while the request lock is held (letting go of
// it may give a large reply's memory back).
void Ask(TDataSession& session, TRequestCode code, std::span<const uint8_t> body,
         const std::function<void(TFrame&)>& read) {
  TRequestLockScope lock(session);
  session.Request.Begin(code);
  if (!body.empty()) session.Request.WriteParam(body);
  session.FinishRequest();
  session.SendAndReceive();
  session.CheckReplyError();
  read(session.Reply);
}

std::vector<uint8_t> EchoOf(TDataSession& session, TRequestCode code, std::span<const uint8_t> body,
                            bool* encrypted = nullptr) {
  std::vector<uint8_t> echoed;
  Ask(session, code, body, [&](TFrame& reply) {
    const bool server_encrypted = reply.ReadBool();
    if (encrypted != nullptr) *encrypted = server_encrypted;
    reply.ReadBytes(echoed, kMaxEcho);
  });
  return echoed;
}

struct SessionReport {
  bool force_buffer_flush;
  bool strict_change_detection;
  uint8_t lock_retry_count;
  uint16_t lock_wait_time;
  uint8_t lock_protocol;
  uint16_t progress_steps;
  std::string name;
};

SessionReport ReportOf(TDataSession& session) {
  SessionReport report{};
  Ask(session, kSessionReport, {}, [&](TFrame& reply) {
    report.force_buffer_flush = reply.ReadBool();
    report.strict_change_detection = reply.ReadBool();
    report.lock_retry_count = reply.ReadU8();
    report.lock_wait_time = reply.ReadU16();
    report.lock_protocol = reply.ReadU8();
    report.progress_steps = reply.ReadU16();
    report.name = reply.ReadString();
  });
  return report;
}

uint16_t RaisedCode(const std::function<void()>& body, std::string* text = nullptr) {
  try {
    body();
  } catch (const EDUVEZEEngineError& error) {
    if (text != nullptr) *text = error.what();
    return error.ErrorCode;
  }
  return 0;
}

bool ReadLine(int fd, std::string& line) {
  line.clear();
  char c = 0;
  for (;;) {
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
}

void WriteLine(int fd, const std::string& text) {
  const std::string line = text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t put = ::write(fd, line.data() + done, line.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    done += static_cast<size_t>(put);
  }
}

// --- The child processes -------------------------------------------------------------------

// The tests' server fixture, run outside a test.
class ChildServer : public ServerFixture {
 public:
  void TestBody() override {}
};

[[noreturn]] void ServeAsChild(int in_fd, int out_fd) {
  ChildServer child;
  ServerFixture::ServerOptions options;
  options.StartMain = false;  // the log goes to the parent from the first connection on
  child.StartServer(options);
  if (child.server_ == nullptr) ::_exit(2);
  EchoCounts read, change;
  InstallHandlers(*child.server_, read, change);
  std::mutex out_lock;
  child.engine_.SetOnServerLogEvent([&](const TServerLogRecord& record) {
    std::lock_guard<std::mutex> lock(out_lock);
    WriteLine(out_fd, ReadLogRecord(record).Message);
  });
  child.engine_.StartMainServer();
  {
    std::lock_guard<std::mutex> lock(out_lock);
    WriteLine(out_fd, std::string(kPortLine) + std::to_string(child.server_->BoundMainPort()));
  }
  std::string ignored;
  while (ReadLine(in_fd, ignored)) {
  }
  child.StopServer();
  ::_exit(0);
}

[[noreturn]] void LogInAsChild(uint16_t port, int out_fd) {
  ClientEngine client;
  TDataSession& session = client.Session(port, "bob", "pass");
  session.Connect();
  session.Login();
  session.SendSessionParams();
  WriteLine(out_fd, "in");
  for (;;) ::pause();
}

class ChildRole : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* role = std::getenv(kChildRoleVariable);
    if (role == nullptr) return;
    char kind[16] = {};
    int a = -1, b = -1;
    if (std::sscanf(role, "%15s %d %d", kind, &a, &b) != 3) ::_exit(3);
    if (std::strcmp(kind, "server") == 0) ServeAsChild(a, b);
    LogInAsChild(static_cast<uint16_t>(a), b);
  }
};

[[maybe_unused]] ::testing::Environment* const child_role = ::testing::AddGlobalTestEnvironment(new ChildRole);

// Runs this executable again in the role `role`; its standard output goes.
// The environment is built before the fork: the child only calls what is
// safe after a fork in a process with threads.
pid_t StartChild(const std::string& role, const std::vector<int>& close_in_child) {
  std::vector<std::string> variables;
  for (char** v = environ; *v != nullptr; ++v) {
    const std::string_view variable(*v);
    if (variable.starts_with("GTEST_") || variable.starts_with(kChildRoleVariable)) continue;
    variables.emplace_back(variable);
  }
  variables.push_back(std::string(kChildRoleVariable) + "=" + role);
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  char program[] = "/proc/self/exe";
  char filter[] = "--gtest_filter=RemoteSessionTest.*";
  char* argv[] = {program, filter, nullptr};
  const pid_t child = ::fork();
  if (child == 0) {
    for (int fd : close_in_child) ::close(fd);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execve(program, argv, envp.data());
    ::_exit(127);
  }
  return child;
}

// A server in a child process, as the parent sees it: its port and the
// messages it logged.
class ChildServerProcess {
 public:
  ChildServerProcess() {
    int commands[2], events[2];
    EXPECT_EQ(::pipe(commands), 0);
    EXPECT_EQ(::pipe(events), 0);
    pid_ = StartChild("server " + std::to_string(commands[0]) + " " + std::to_string(events[1]),
                      {commands[1], events[0]});
    ::close(commands[0]);
    ::close(events[1]);
    commands_ = commands[1];
    events_ = events[0];
    reader_ = std::thread([this] {
      std::string line;
      while (ReadLine(events_, line)) {
        std::lock_guard<std::mutex> lock(lock_);
        if (line.starts_with(kPortLine)) {
          port_ = static_cast<uint16_t>(std::stoi(line.substr(kPortLine.size())));
        } else {
          log_.push_back(line);
        }
        wake_.notify_all();
      }
    });
  }
  // Ends the child (its input reaches its end) and waits for its exit; a
  // child that does not stop is killed, and fails the test.
  ~ChildServerProcess() {
    ::close(commands_);
    int status = 0;
    if (!ServerFixture::Eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    reader_.join();
    ::close(events_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // 0 when the child did not start listening.
  uint16_t Port() {
    std::unique_lock<std::mutex> lock(lock_);
    wake_.wait_for(lock, kPatience, [&] { return port_ != 0; });
    return port_;
  }
  bool WaitForLog(std::string_view message, size_t count) {
    std::unique_lock<std::mutex> lock(lock_);
    return wake_.wait_for(lock, kPatience,
                          [&] { return static_cast<size_t>(std::count(log_.begin(), log_.end(), message)) >= count; });
  }

 private:
  pid_t pid_ = -1;
  int commands_ = -1;
  int events_ = -1;
  uint16_t port_ = 0;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<std::string> log_;
};

// Copies the bytes between one client and the server, keeping what the
// client sent.
class Relay {
 public:
  explicit Relay(uint16_t server_port) {
    listener_.Listen("127.0.0.1", 0);
    thread_ = std::thread([this, server_port] {
      platform::SocketStream client = listener_.Accept();
      platform::SocketStream server = platform::SocketStream::Connect("127.0.0.1", server_port, 2000);
      pollfd fds[2] = {{client.Descriptor(), POLLIN, 0}, {server.Descriptor(), POLLIN, 0}};
      uint8_t buffer[65536];
      for (;;) {
        if (::poll(fds, 2, static_cast<int>(kPatience.count())) <= 0) return;
        for (int i = 0; i < 2; ++i) {
          if (fds[i].revents == 0) continue;
          const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
          if (got <= 0) return;
          if (i == 0) sent_.insert(sent_.end(), buffer, buffer + got);
          (i == 0 ? server : client).SendAll({buffer, static_cast<size_t>(got)}, 2000);
        }
      }
    });
  }
  ~Relay() {
    if (thread_.joinable()) thread_.join();
  }
  uint16_t Port() const { return listener_.Port(); }
  // Once the client closed its end.
  const std::vector<uint8_t>& Sent() {
    thread_.join();
    return sent_;
  }

 private:
  platform::SocketListener listener_;
  std::thread thread_;
  std::vector<uint8_t> sent_;
};

bool Contains(const std::vector<uint8_t>& haystack, std::string_view needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// --- The tests ----------------------------------------------------------------------------------

class RemoteSessionTest : public ServerFixture {
 public:
  void SetUp() override {
    ServerFixture::SetUp();
    InstallHandlers(*server_, read_, change_);
  }

  // Whether bob, who may hold one connection, can log in now (and out
  // again); the code of the refusal when not.
  uint16_t BobLogsIn() {
    ClientEngine client;
    TDataSession& session = client.Session(port_, "bob", "pass");
    const uint16_t code = RaisedCode([&] {
      session.Connect();
      session.Login();
    });
    session.Logout();
    return code;
  }

  EchoCounts read_;
  EchoCounts change_;
  std::unique_ptr<RawClient> held_;
};

// The session component against a server: three refused logins (the hook
// asked after each of the first two), then a login that the hook completes,
// the session parameters reaching the server's engine session, and the
// logout.
void LoginThroughComponent(uint16_t port, const std::function<bool(std::string_view, size_t)>& logged) {
  struct ComponentsScope {
    ComponentsScope() { components::InitializeComponents(); }
    ~ComponentsScope() { components::FinalizeComponents(); }
  } components_scope;
  auto* session = new components::TDUVEZESession(nullptr);
  session->SetSessionName("Far");
  session->SetSessionType(components::stRemote);
  session->SetRemoteEncryptionPassword(std::string(kTestEncryptionPassword));
  session->SetRemotePing(true);  // its thread runs from the login to the logout
  session->SetRemoteAddress("127.0.0.1");
  session->SetRemotePort(port);
  session->SetRemoteUser("bob");
  session->SetRemotePassword("wrong");
  std::string password = "wrong";
  int asked = 0;
  session->OnRemoteLogin = [&](cl::TObject*, std::string& user, std::string& pass, bool&) {
    ++asked;
    user = "bob";
    pass = password;
  };
  std::string text;
  EXPECT_EQ(RaisedCode([&] { session->SetActive(true); }, &text), DUVEZE_REMOTEINVLOGIN);
  EXPECT_EQ(text,
            "DUVEZE Engine Error # 11287 A connection to the database server at '127.0.0.1' cannot be "
            "established, the login information provided is invalid");
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(session->Active());
  EXPECT_TRUE(logged("Invalid login", 3));
  EXPECT_TRUE(logged("Connection closed", 1));

  asked = 0;
  password = "pass";
  session->SetRemotePassword("");
  session->SetLockWaitTime(321);
  session->SetLockRetryCount(9);
  session->SetStrictChangeDetection(true);
  session->SetLockProtocol(lpOptimistic);
  session->SetProgressSteps(4);
  session->SetActive(true);
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(session->Active());
  EXPECT_TRUE(logged("Login", 1));
  TDataSession& client = *session->EngineSession();
  EXPECT_TRUE(client.PingRunning());
  const SessionReport report = ReportOf(client);
  EXPECT_FALSE(report.force_buffer_flush);
  EXPECT_TRUE(report.strict_change_detection);
  EXPECT_EQ(report.lock_retry_count, 9);
  EXPECT_EQ(report.lock_wait_time, 321);
  EXPECT_EQ(report.lock_protocol, lpOptimistic);
  EXPECT_EQ(report.progress_steps, 4);
  EXPECT_EQ(report.name, "bob_" + std::to_string(client.SessionID));
  // A change while active reaches the server at once.
  session->SetLockWaitTime(55);
  EXPECT_EQ(ReportOf(client).lock_wait_time, 55);

  session->SetActive(false);
  EXPECT_TRUE(logged("Logout", 1));
  EXPECT_TRUE(logged("Connection closed", 2));
  session->Free();
}

TEST_F(RemoteSessionTest, ComponentLogsInAndOutOfAServerInThisProcess) {
  LoginThroughComponent(port_, [&](std::string_view m, size_t n) { return WaitForLog(m, n); });
  // Every refusal answered after the third closed the connection; the
  // logout removed the session and gave bob's connection back.
  EXPECT_EQ(LogCount("Invalid login"), 3u);
  for (const TLogEntry& entry : LogEntries("Invalid login")) {
    EXPECT_EQ(entry.Level, llWarning);
    EXPECT_EQ(entry.Category, lcInvalidLogin);
  }
  EXPECT_TRUE(Eventually([&] { return server_->GetSessionCount() == 0; }));
  EXPECT_EQ(BobLogsIn(), 0);
}

TEST_F(RemoteSessionTest, ComponentLogsInAndOutOfAServerInAnotherProcess) {
  ChildServerProcess child;
  ASSERT_NE(child.Port(), 0);
  LoginThroughComponent(child.Port(), [&](std::string_view m, size_t n) { return child.WaitForLog(m, n); });
}

// Refusals of the connection request and of the login reach the client as
// the engine error naming the server, the connection closed, and the server
// logs them.
TEST_F(RemoteSessionTest, RefusalsAreRaisedAndLogged) {
  struct Case {
    const char* name;
    std::function<void(RemoteSessionTest&)> arrange;
    bool at_login;
    uint16_t code;
    const char* text;
    const char* log;
    uint8_t category;
  };
  const char* const kCannot = "A connection to the database server at '127.0.0.1' cannot be established, ";
  const Case cases[] = {
      {"encrypted only",
       [](RemoteSessionTest& t) {
         t.StopServer();
         t.StartServer(true);
       },
       false, DUVEZE_REMOTEENCRYPTREQ, "The database server at '127.0.0.1' requires an encrypted connection",
       "Connection rejected, encrypted connection required", lcConnectionRefused},
      {"blocked address",
       [](RemoteSessionTest& t) { t.ChangeConfig([](TConfigSettings& s) { s.BlockedAddresses = {"127.0.0.1"}; }); },
       false, DUVEZE_REMOTEADDRESSBLOCK, "the client address is blocked", "Connection rejected, address is blocked",
       lcAddressBlocked},
      {"max connections",
       [](RemoteSessionTest& t) {
         t.ChangeConfig([](TConfigSettings& s) { s.MaxConnections = 1; });
         t.held_ = t.LoggedInClient();
       },
       false, DUVEZE_REMOTEMAXCONNECT, "the maximum number of server or user connections has been reached",
       "Connection rejected, max connections reached", lcConnectionRefused},
      {"max user connections", [](RemoteSessionTest& t) { t.held_ = t.LoggedInClient("bob", "pass"); }, true,
       DUVEZE_REMOTEMAXCONNECT, "the maximum number of server or user connections has been reached",
       "Connection rejected, max user connections reached", lcConnectionRefused},
      {"logins denied", [](RemoteSessionTest& t) { t.ChangeConfig([](TConfigSettings& s) { s.DenyLogins = true; }); },
       true, DUVEZE_REMOTENOLOGIN, "the server is not accepting new logins", "Login denied", lcLoginDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StopServer();
    StartServer();
    c.arrange(*this);
    ClientEngine client;
    TDataSession& session = client.Session(port_, "bob", "pass");
    std::string text;
    EXPECT_EQ(RaisedCode(
                  [&] {
                    session.Connect();
                    if (c.at_login) session.Login();
                  },
                  &text),
              c.code);
    const std::string message = std::string_view(c.text).starts_with("The") ? c.text : kCannot + std::string(c.text);
    EXPECT_EQ(text, "DUVEZE Engine Error # " + std::to_string(c.code) + " " + message);
    EXPECT_FALSE(session.Connected());
    EXPECT_FALSE(session.LoggedIn());
    ASSERT_TRUE(WaitForLog(c.log));
    EXPECT_EQ(LogEntries(c.log).back().Level, llWarning);
    EXPECT_EQ(LogEntries(c.log).back().Category, c.category);
    held_.reset();
  }
}

// Idle, a pinged connection outlives the server's connection time-out and
// no ping reaches the progress hooks; unpinged, the server closes it, and
// the next request reconnects to the same session through the reconnect
// hook.
TEST_F(RemoteSessionTest, PingKeepsAConnectionAndALostOneIsResumed) {
  ClientEngine client;
  TDataSession& session = client.Session(port_, "bob", "pass");
  std::atomic<int> progress{0};
  int reconnect_asked = 0;
  session.SetSendProgressHook({[](void* d, int32_t, int32_t) { ++*static_cast<std::atomic<int>*>(d); }, &progress});
  session.SetReceiveProgressHook({[](void* d, int32_t, int32_t) { ++*static_cast<std::atomic<int>*>(d); }, &progress});
  session.SetReconnectHook({[](void* d, bool& go_on, bool&) {
                              ++*static_cast<int*>(d);
                              go_on = true;
                            },
                            &reconnect_asked});
  session.SetRemotePingInterval(1);
  session.SetRemotePing(true);
  session.Connect();
  session.Login();
  ASSERT_TRUE(session.PingRunning());
  const uint32_t id = session.SessionID;
  server_->SetConnectionTimeoutForTest(2s);
  progress = 0;
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(LogCount("Connection closed"), 0u);
  EXPECT_EQ(server_->GetConnectedSessionCount(), 1);
  EXPECT_EQ(progress.load(), 0);

  session.SetRemotePing(false);
  ASSERT_TRUE(WaitForLog("Connection closed"));
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 0; }));
  server_->SetConnectionTimeoutForTest(60s);
  const std::vector<uint8_t> body(100, 'r');
  EXPECT_EQ(EchoOf(session, kEchoRead, body), body);
  EXPECT_EQ(reconnect_asked, 1);
  EXPECT_EQ(session.SessionID, id);
  EXPECT_EQ(LogCount("Re-connection accepted"), 1u);
  EXPECT_EQ(server_->GetSessionCount(), 1);
  EXPECT_EQ(server_->GetConnectedSessionCount(), 1);
  TSessionInfo info;
  ASSERT_TRUE(server_->GetSessionInfo(1, info));
  EXPECT_EQ(info.SessionID, id);
  // The resumed session holds bob's one connection, and gives it back.
  EXPECT_EQ(BobLogsIn(), DUVEZE_REMOTEMAXCONNECT);
  session.Logout();
  ASSERT_TRUE(WaitForLog("Logout"));
  ASSERT_TRUE(Eventually([&] { return server_->GetSessionCount() == 0; }));
  EXPECT_EQ(BobLogsIn(), 0);
}

// A reply lost after the request ran on the server (the connection cut;
// the client's time-out while it still runs, the server's reconnection then
// waiting for it; the client's progress hook aborting): a read is sent again
// on the restored connection to the same session, a change is not (11276,
// having run once), and an abort is not; the next request reconnects.
TEST_F(RemoteSessionTest, LostRepliesAreResentOnlyForReads) {
  enum Loss { kCut, kSlow, kAbort };
  struct Case {
    const char* name;
    TRequestCode code;
    EchoCounts& counts;
    Loss loss;
    int calls;
    uint16_t raised;  // kAborted: the abort
  };
  constexpr uint16_t kAborted = 0xFFFF;
  ClientEngine client;
  TDataSession& session = client.Session(port_, "bob", "pass");
  session.SetRemoteEncryption(true);
  session.RemoteCompression = 6;
  bool abort_receive = false;
  session.SetReceiveProgressHook({[](void* d, int32_t, int32_t) {
                                    if (*static_cast<bool*>(d)) cl::Abort();
                                  },
                                  &abort_receive});
  session.Connect();
  session.Login();
  const uint32_t id = session.SessionID;
  const std::vector<uint8_t> body(3000, 'c');
  size_t reconnections = 0;
  for (const Case& c : {Case{"read cut", kEchoRead, read_, kCut, 2, 0},
                        Case{"change cut", kEchoChange, change_, kCut, 1, DUVEZE_REMOTECOMMLOST},
                        Case{"read timed out", kEchoRead, read_, kSlow, 2, 0},
                        Case{"read aborted", kEchoRead, read_, kAbort, 1, kAborted}}) {
    SCOPED_TRACE(c.name);
    const int before = c.counts.calls;
    if (c.loss == kCut) c.counts.cuts = before + 1;
    if (c.loss == kSlow) c.counts.slow = before + 1;
    session.RemoteTimeout = c.loss == kSlow ? 1 : 20;
    abort_receive = c.loss == kAbort;
    std::vector<uint8_t> echoed;
    uint16_t raised = 0;
    try {
      raised = RaisedCode([&] { echoed = EchoOf(session, c.code, body); });
    } catch (const cl::EAbort&) {
      raised = kAborted;
    }
    session.RemoteTimeout = 20;
    abort_receive = false;
    EXPECT_EQ(raised, c.raised);
    EXPECT_EQ(c.counts.calls - before, c.calls);
    EXPECT_EQ(echoed, c.raised == 0 ? body : std::vector<uint8_t>());
    EXPECT_EQ(session.Connected(), c.loss != kAbort);
    EXPECT_EQ(EchoOf(session, c.code, body), body);
    ASSERT_TRUE(WaitForLog("Re-connection accepted", ++reconnections));
    EXPECT_EQ(session.SessionID, id);
  }
  EXPECT_EQ(server_->GetSessionCount(), 1);
  EXPECT_EQ(BobLogsIn(), DUVEZE_REMOTEMAXCONNECT);

  // Swept while its connection was lost, the session is not found again.
  struct Sweep {
    RemoteSessionTest* test;
    bool swept = false;
  } sweep{this};
  ChangeConfig([](TConfigSettings& s) { s.MaxDeadSessions = 0; });
  session.SetReconnectHook({[](void* d, bool& go_on, bool&) {
                              auto& sweep = *static_cast<Sweep*>(d);
                              TDataServer& server = *sweep.test->server_;
                              sweep.swept = Eventually([&] { return server.GetConnectedSessionCount() == 0; });
                              server.RemoveDeadSessions();
                              go_on = true;
                            },
                            &sweep});
  read_.cuts = read_.calls + 1;
  std::string text;
  EXPECT_EQ(RaisedCode([&] { EchoOf(session, kEchoRead, body); }, &text), DUVEZE_REMOTECONNECT);
  EXPECT_TRUE(sweep.swept);
  // The client is told what became of its work.
  EXPECT_EQ(text,
            "DUVEZE Engine Error # 11280 A connection to the database server at '127.0.0.1' cannot be established, "
            "the session has ended on the server: its transaction, if any, was rolled back and its open tables and "
            "handles are gone");
  EXPECT_FALSE(session.Connected());
  EXPECT_EQ(LogCount("Re-connection rejected, session not found"), 1u);
  EXPECT_EQ(server_->GetSessionCount(), 0);
  session.Logout();
  EXPECT_EQ(BobLogsIn(), 0);
}

// A client process killed while logged in leaves a session without a
// connection; the user's one connection is free again at once, and the
// sweep removes the session.
TEST_F(RemoteSessionTest, KilledClientsSessionIsSwept) {
  int events[2];
  ASSERT_EQ(::pipe(events), 0);
  const pid_t child = StartChild("client " + std::to_string(port_) + " " + std::to_string(events[1]), {events[0]});
  ::close(events[1]);
  std::string line;
  const bool in = ReadLine(events[0], line);
  ::close(events[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(in);
  ASSERT_TRUE(WaitForLog("Connection closed"));
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 0; }));
  TSessionInfo dead;
  ASSERT_TRUE(server_->GetSessionInfo(1, dead));
  EXPECT_EQ(dead.UserName, "bob");

  ClientEngine client;
  TDataSession& session = client.Session(port_, "bob", "pass");  // bob may hold one connection
  session.Connect();
  session.Login();
  ChangeConfig([](TConfigSettings& s) { s.MaxDeadSessions = 0; });
  server_->RemoveDeadSessions();
  ASSERT_EQ(LogEntries("Dead session removed").size(), 1u);
  EXPECT_EQ(LogEntries("Dead session removed")[0].Context.SessionID, dead.SessionID);
  EXPECT_EQ(server_->GetSessionCount(), 1);
  session.Logout();
}

// Encryption and compression: both ends agree on a large body; the
// connection request is never enciphered (uncompressed, the client's
// identity is readable on the wire), and enciphering or compressing the
// rest hides the body.
TEST_F(RemoteSessionTest, EncryptionAndCompressionAgree) {
  struct Case {
    bool encrypted;
    uint8_t level;
  };
  std::vector<uint8_t> body;
  for (size_t i = 0; body.size() < 300000; ++i) {
    const std::string piece = "row " + std::to_string(i * 7919 % 100003) + " of the echoed body;";
    body.insert(body.end(), piece.begin(), piece.end());
  }
  const std::string piece = "row 7919 of the echoed body;";
  for (const Case& c : {Case{false, 0}, Case{true, 0}, Case{false, 1}, Case{true, 1}, Case{false, 6}, Case{true, 6}}) {
    SCOPED_TRACE(std::to_string(c.encrypted) + " " + std::to_string(c.level));
    Relay relay(port_);
    {
      ClientEngine client;
      TDataSession& session = client.Session(relay.Port(), "carol", "word");
      session.SetRemoteEncryption(c.encrypted);
      session.RemoteCompression = c.level;
      session.Connect();
      session.Login();
      bool server_encrypted = !c.encrypted;
      EXPECT_EQ(EchoOf(session, kEchoRead, body, &server_encrypted), body);
      EXPECT_EQ(server_encrypted, c.encrypted);
      session.Logout();
    }
    const std::vector<uint8_t>& sent = relay.Sent();
    // Uncompressed, the connection request shows the identity even when
    // everything after it is enciphered.
    EXPECT_EQ(Contains(sent, TDataSession::ClientIdentity()), c.level == 0);
    EXPECT_EQ(Contains(sent, piece), !c.encrypted && c.level == 0);
  }
}

}  // namespace
}  // namespace engine::server_test
