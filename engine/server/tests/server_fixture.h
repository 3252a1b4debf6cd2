// A server engine listening on 127.0.0.1 (ephemeral ports) in the test
// process, its log lines captured through the engine's log hook, and a raw
// client that speaks frames over a socket.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/wire/frame.h"
#include "engine/foundation/wire/login_exchange.h"
#include "engine/cursors/remote/remote_param_record.h"
#include "engine/server/data_server.h"
#include "engine/server/log_record.h"
#include "platform/socket.h"
#include "platform/testing/test_time.h"

namespace engine::server_test {

using namespace std::chrono_literals;

inline constexpr std::string_view kTestEncryptionPassword = "secret";
inline constexpr std::string_view kTestIdentity = "TESTHOST4242";
inline constexpr uint32_t kTestMarker = 0x5EED1234;
// The deadline of a wait for an event (a reply, a log line, a closed
// connection): generous, scaled for slow machines (test_time.h).
inline const std::chrono::milliseconds kPatience = platform::testing::Scaled(60s);

// A connection to 127.0.0.1:`port` from the loopback address `source`
// ("127.0.0.2", ...), so that tests can play several peer addresses.
inline platform::SocketStream ConnectFrom(std::string_view source, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw platform::ESocketError(errno);
  platform::SocketStream stream(fd);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, std::string(source).c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    throw platform::ESocketError(errno);
  }
  return stream;
}

// A client connection that builds and reads frames itself. By default it
// takes the challenge login (wire/login_exchange.h) as the project's own
// client does; OlderForm speaks the form without a challenge.
class RawClient {
 public:
  RawClient(TDataEngine& engine, uint16_t port, std::string_view encryption_password = kTestEncryptionPassword)
      : RawClient(engine, platform::SocketStream::Connect("127.0.0.1", port, 2000), encryption_password) {}
  // On a connection of the test's making (ConnectFrom: another peer address).
  RawClient(TDataEngine& engine, platform::SocketStream stream,
            std::string_view encryption_password = kTestEncryptionPassword)
      : engine_(engine),
        stream_(std::move(stream)),
        request_(engine),
        reply_(engine),
        key_digest_(MD5String(encryption_password)) {
    engine.CryptoInit(key_digest_, key_);
  }

  // Enciphers every frame after the first exchange when set.
  bool Encrypted = false;
  int64_t Version = kWireVersion;
  uint32_t SessionID = 0;
  // Offers no challenge login, and logs in with the older block.
  bool OlderForm = false;
  // What the server gave: the challenge of this connection, and the
  // session secret of an accepted login.
  bool ChallengeLogin = false;
  TChallenge Challenge{};
  bool HasSecret = false;
  TSessionSecret Secret{};

  platform::SocketStream& Stream() { return stream_; }
  TFrame& Reply() { return reply_; }

  void Send(uint16_t code, const std::function<void(TFrame&)>& params = {}) {
    request_.Begin(code);
    if (params) params(request_);
    // The connection's first frame is never enciphered.
    const bool enciphered = Encrypted && sent_ > 0;
    request_.Finish(0, kWireVersion, enciphered ? std::span<uint8_t>(key_) : std::span<uint8_t>());
    SendFrame(stream_, request_, 2000);
    ++sent_;
  }
  // The bytes of the last frame sent, as they crossed the wire.
  std::vector<uint8_t> LastSent() const { return {request_.Bytes().begin(), request_.Bytes().end()}; }
  // Sends `bytes` as they are (a frame recorded elsewhere); it counts as a
  // frame sent.
  void SendRaw(const std::vector<uint8_t>& bytes) {
    stream_.SendAll(bytes, 2000);
    ++sent_;
  }

  // The next reply, decoded; false when none came within `timeout` or the
  // connection ended.
  bool Receive(std::chrono::milliseconds timeout = kPatience) {
    TFrameReceiveOptions options;
    options.TimeoutMs = static_cast<int>(timeout.count());
    options.MaxFrameLength = kDefaultMaxFrameLength;
    if (reply_.Receive(stream_, options) != TFrameResult::kComplete) return false;
    const bool enciphered = Encrypted && replies_ > 0;
    ++replies_;
    return reply_.Decode(enciphered ? std::span<uint8_t>(key_) : std::span<uint8_t>(), kDefaultMaxFrameLength);
  }

  // Sends and returns the reply code; -1 without a reply.
  int Exchange(uint16_t code, const std::function<void(TFrame&)>& params = {}) {
    Send(code, params);
    return Receive() ? reply_.Code() : -1;
  }

  int Connect(std::string_view identity = kTestIdentity, uint32_t marker = kTestMarker) {
    const int code = Exchange(REQUEST_CONNECTPARAMS, [&](TFrame& f) {
      f.WriteI64(Version);
      f.WriteBool(Encrypted);
      f.WriteString(identity);
      f.WriteU32(marker);
      if (!OlderForm) f.WriteU32(kCapabilityChallenge);
    });
    if (code != 0) return code;
    SessionID = reply_.ReadU32();
    (void)reply_.ReadI64();
    const uint32_t capability = Version >= 42300 ? reply_.ReadU32() : 0;
    (void)reply_.ReadString();
    TakeChallenge(capability);
    return code;
  }

  // RECONNECT to `session_id`; with the challenge form, both requests, the
  // second carrying the proof made with `secret` (the client's own when
  // not given). The code of the last reply.
  int Reconnect(uint32_t session_id, std::string_view identity = kTestIdentity, uint32_t marker = kTestMarker,
                const TSessionSecret* secret = nullptr) {
    const int code = Exchange(REQUEST_RECONNECT, [&](TFrame& f) {
      f.WriteI64(Version);
      f.WriteU32(session_id);
      f.WriteBool(Encrypted);
      f.WriteString(identity);
      f.WriteU32(marker);
      if (!OlderForm) f.WriteU32(kCapabilityChallenge);
    });
    if (code != 0 || reply_.Remaining() == 0) return code;
    TakeChallenge(reply_.ReadU32());
    if (!ChallengeLogin) return code;
    const TMD5Digest proof = ReconnectProof(secret != nullptr ? *secret : Secret, Challenge, session_id);
    return Exchange(REQUEST_RECONNECT, [&](TFrame& f) { f.WriteParam(proof); });
  }

  // The login block in the connection's form, always enciphered.
  std::vector<uint8_t> LoginBlock(std::string_view user, std::string_view password) {
    return ChallengeLogin ? MakeChallengeLoginBlock(engine_, key_, Challenge, user, password)
                          : MakeLoginBlock(engine_, key_, user, password);
  }

  int Login(std::string_view user, std::string_view password) {
    const std::vector<uint8_t> block = LoginBlock(user, password);
    const int code = Exchange(REQUEST_LOGIN, [&](TFrame& f) {
      f.WriteU32(static_cast<uint32_t>(block.size()));
      f.WriteParam(block);
    });
    if (code == 0 && ChallengeLogin && reply_.Remaining() > 0) {
      std::vector<uint8_t> sealed;
      reply_.ReadBytes(sealed, Secret.size());
      HasSecret = UnsealSessionSecret(engine_, key_, sealed, Secret);
    }
    return code;
  }

  void WriteSessionParams(TFrame& f, uint16_t lock_wait_time = 250) {
    f.WriteBool(true);
    f.WriteBool(false);
    f.WriteU8(7);
    f.WriteU16(lock_wait_time);
    f.WriteU8(1);
    f.WriteU16(10);
  }

  // LOGOUT, which has no reply; true when the server then ends the
  // connection, as it does once the session is given back.
  bool Logout() {
    Send(REQUEST_LOGOUT);
    return ClosedByServer();
  }

  // True when the server ends the connection within `timeout`.
  bool ClosedByServer(std::chrono::milliseconds timeout = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t byte[64];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      size_t got = 0;
      try {
        const auto result = stream_.ReceiveSome(byte, static_cast<int>(left.count()), got);
        if (result == platform::SocketStream::ReceiveResult::kClosed) return true;
        if (result == platform::SocketStream::ReceiveResult::kTimedOut) return false;
      } catch (const platform::ESocketError&) {
        return true;
      }
    }
  }

  // The connection's cipher context (the connection key once a challenge
  // was taken).
  std::vector<uint8_t>& Key() { return key_; }

 private:
  void TakeChallenge(uint32_t capability) {
    ChallengeLogin = (capability & kCapabilityChallenge) != 0 && reply_.Remaining() > 0;
    if (!ChallengeLogin) return;
    reply_.ReadFixed(Challenge.data(), Challenge.size());
    MakeConnectionKey(engine_, key_digest_, Challenge, key_);
  }

  TDataEngine& engine_;
  platform::SocketStream stream_;
  TFrame request_;
  TFrame reply_;
  TMD5Digest key_digest_;
  std::vector<uint8_t> key_;
  int sent_ = 0;
  int replies_ = 0;
};

struct LogLine {
  uint8_t Level;
  uint8_t Category;
  std::string Message;
};

class ServerFixture : public ::testing::Test {
 public:
  void SetUp() override { StartServer(); }
  void TearDown() override { StopServer(); }

  struct ServerOptions {
    bool EncryptedOnly = false;
    bool AllowOlderLogin = false;
    std::string MainAddress = "127.0.0.1";
    int32_t MainPort = 0;
    int32_t MainThreadCacheSize = 0;
    bool StartMain = true;
    std::string Description;
  };

  void StartServer(bool encrypted_only = false) {
    ServerOptions options;
    options.EncryptedOnly = encrypted_only;
    StartServer(options);
  }

  void StartServer(const ServerOptions& options) {
    char pattern[] = "/tmp/qvd_server_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    SetDataEngine(&engine_);
    engine_.ServerEngine = true;
    UseDataServer(engine_);
    {
      std::lock_guard<std::mutex> lock(log_lock_);
      log_.clear();
    }
    engine_.SetOnServerLogEvent([this](const TServerLogRecord& record) {
      std::lock_guard<std::mutex> lock(log_lock_);
      log_.push_back(ReadLogRecord(record));
      log_wake_.notify_all();
    });
    TServerSettings settings;
    settings.ServerName = "TESTSRV";
    settings.ServerDescription = options.Description;
    settings.ServerMainAddress = options.MainAddress;
    settings.ServerMainPort = options.MainPort;
    settings.ServerMainThreadCacheSize = options.MainThreadCacheSize;
    settings.ServerAdminAddress = "127.0.0.1";
    settings.ServerEncryptionPassword = std::string(kTestEncryptionPassword);
    settings.ServerEncryptedOnly = options.EncryptedOnly;
    settings.ServerAllowOlderLogin = options.AllowOlderLogin;
    settings.ServerConfigFileName = dir_ + "/server";
    engine_.Startup("duveze.lck", settings);
    server_ = engine_.Server();
    ASSERT_NE(server_, nullptr);
    server_->SetLoginFailureDelayForTest(1ms);
    // Tests follow the lines of connections not logged in one by one; the
    // tests of the summaries set an interval of their own.
    server_->SetRefusalLogInterval(0ms);
    // Failed logins from 127.0.0.1 add up over a test: keep their delays
    // short (the throttle's own tests set theirs).
    server_->LoginThrottle().SetSettings({.BaseDelay = 1ms, .MaxDelay = 4ms});
    TConfiguration& config = server_->Configuration();
    ASSERT_TRUE(config.AddUser("bob", "pass", 1, false, ""));
    ASSERT_TRUE(config.AddUser("carol", "word", 5, false, ""));
    // Where the server's sessions keep their result tables, made as the
    // server program finds it at its start.
    TConfigSettings settings_now = config.GetConfig();
    settings_now.TempDirectory = dir_ + "/temp";
    config.SetConfig(settings_now);
    std::filesystem::create_directories(settings_now.TempDirectory);
    if (!options.StartMain) return;
    engine_.StartMainServer();
    port_ = server_->BoundMainPort();
    ASSERT_NE(port_, 0);
  }

  void StopServer() {
    engine_.Shutdown();
    SetDataEngine(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  void ChangeConfig(const std::function<void(TConfigSettings&)>& change) {
    TConfigSettings settings = server_->Configuration().GetConfig();
    change(settings);
    server_->Configuration().SetConfig(settings);
  }

  // Waits until a line with `message` was logged. The bounds of these waits
  // only end a failing test; they are generous for loaded machines and the
  // sanitizers.
  bool WaitForLog(std::string_view message, size_t count = 1) {
    std::unique_lock<std::mutex> lock(log_lock_);
    return log_wake_.wait_for(lock, kPatience, [&] { return CountLocked(message) >= count; });
  }
  size_t LogCount(std::string_view message) {
    std::lock_guard<std::mutex> lock(log_lock_);
    return CountLocked(message);
  }
  std::vector<TLogEntry> LogEntries(std::string_view message) {
    std::lock_guard<std::mutex> lock(log_lock_);
    std::vector<TLogEntry> found;
    for (const TLogEntry& entry : log_) {
      if (entry.Message == message) found.push_back(entry);
    }
    return found;
  }
  // Every line logged so far whose message starts with `prefix`.
  std::vector<TLogEntry> EntriesStartingWith(std::string_view prefix) {
    std::lock_guard<std::mutex> lock(log_lock_);
    std::vector<TLogEntry> found;
    for (const TLogEntry& entry : log_) {
      if (std::string_view(entry.Message).starts_with(prefix)) found.push_back(entry);
    }
    return found;
  }
  // Polls `condition` until it holds (false after `patience`).
  static bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  std::unique_ptr<RawClient> Client() { return std::make_unique<RawClient>(engine_, port_); }
  // `count` new clients, kept in `clients`, send `request` (given the
  // client and its number) all at once; the reply codes in client order.
  std::vector<int> AllAtOnce(std::vector<std::unique_ptr<RawClient>>& clients, int count,
                             const std::function<int(RawClient&, int)>& request) {
    clients.clear();
    for (int i = 0; i < count; ++i) clients.push_back(Client());
    std::latch start(count);
    std::vector<int> codes(static_cast<size_t>(count), -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        codes[static_cast<size_t>(i)] = request(*clients[static_cast<size_t>(i)], i);
      });
    }
    for (std::thread& thread : threads) thread.join();
    return codes;
  }
  // A new connection of `user`, logged in.
  std::unique_ptr<RawClient> LoggedInClient(std::string_view user = "carol", std::string_view password = "word",
                                            std::string_view identity = kTestIdentity) {
    std::unique_ptr<RawClient> client = Client();
    const int connected = client->Connect(identity);
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(connected == 0 ? client->Login(user, password) : connected, 0);
    return client;
  }

  TDataEngine engine_;
  TDataServer* server_ = nullptr;
  uint16_t port_ = 0;
  std::string dir_;

 private:
  size_t CountLocked(std::string_view message) const {
    size_t count = 0;
    for (const TLogEntry& entry : log_) count += entry.Message == message ? 1 : 0;
    return count;
  }

  std::mutex log_lock_;
  std::condition_variable log_wake_;
  std::vector<TLogEntry> log_;
};

// REQUEST_PREPARESTMT of `sql` on the statement `handle`, no live result
// asked for, no row limit: the reply's code.
inline int PrepareRaw(RawClient& client, uint32_t handle, std::string_view sql) {
  return client.Exchange(REQUEST_PREPARESTMT, [&](TFrame& f) {
    f.WriteU32(handle);
    f.WriteU32(static_cast<uint32_t>(sql.size()));
    f.WriteParam(sql.data(), sql.size());
    f.WriteU8(0);
    f.WriteI32(-1);
    f.WriteU32(1);
    f.WriteU32(1);
  });
}

// REQUEST_EXECUTESTMT of the statement `handle` with no parameters, no
// plan and no callbacks asked for: the reply's code.
inline int ExecuteRaw(RawClient& client, uint32_t handle) {
  return client.Exchange(REQUEST_EXECUTESTMT, [&](TFrame& f) {
    f.WriteU32(handle);
    WriteParamRecord(f, TCustomFunctionParams{});
    for (int flag = 0; flag < 4; ++flag) f.WriteBool(false);
  });
}

}  // namespace engine::server_test
