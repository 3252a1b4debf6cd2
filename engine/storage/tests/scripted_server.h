// A scripted database server for tests of the remote client: a listener on
// 127.0.0.1 (an ephemeral port) whose thread accepts connections one after
// the other and plays one script on each, with the frame codec both ends
// share; connections past the scripts are counted and closed.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/wire/frame.h"
#include "platform/socket.h"

namespace engine::testing {

inline constexpr uint32_t kScriptSessionId = 4711;

// One accepted connection as the scripted server sees it.
struct ServerEnd {
  ServerEnd(TDataEngine& owner, platform::SocketStream accepted) : engine(owner), stream(std::move(accepted)) {}

  TDataEngine& engine;
  platform::SocketStream stream;
  TFrame in{engine};
  TFrame out{engine};
  std::vector<uint8_t> key;  // once the client enciphers

  // The next request, decoded; false when none came (closed, bad, 2 s).
  bool Read() {
    TFrameReceiveOptions options;
    options.TimeoutMs = 2000;
    options.MaxFrameLength = kDefaultMaxFrameLength;
    return in.Receive(stream, options) == TFrameResult::kComplete && in.Decode(key, kDefaultMaxFrameLength);
  }
  // Reads a request that must have `code`.
  bool Expect(TRequestCode code) {
    if (!Read()) {
      ADD_FAILURE() << "no request " << RequestCodeToName(code);
      return false;
    }
    EXPECT_EQ(in.Code(), code) << RequestCodeToName(in.Code());
    return in.Code() == code;
  }
  void Send(uint16_t code, const std::function<void(TFrame&)>& body = {}) {
    out.Begin(code);
    if (body) body(out);
    out.Finish(0, kWireVersion, key);
    SendFrame(stream, out, 2000);
  }
  // Answers the connection request with a server of `version`.
  void AcceptConnect(int64_t version = kWireVersion, uint32_t session_id = kScriptSessionId) {
    if (!Expect(REQUEST_CONNECTPARAMS)) return;
    Send(0, [&](TFrame& f) {
      f.WriteU32(session_id);
      f.WriteI64(version);
      if (version >= 42300) f.WriteU32(1);
      f.WriteString("edition");
    });
  }
  void AcceptLogin() {
    if (Expect(REQUEST_LOGIN)) Send(0);
  }
  void AcceptReconnect() {
    if (Expect(REQUEST_RECONNECT)) Send(0);
  }
};

using Script = std::function<void(ServerEnd&)>;

// Plays one script per accepted connection, in order, then counts the
// connections nobody expected until it is stopped.
class ScriptedServer {
 public:
  ScriptedServer(TDataEngine& engine, std::vector<Script> scripts) : engine_(engine) {
    listener_.Listen("127.0.0.1", 0);
    thread_ = std::thread([this, scripts = std::move(scripts)] {
      for (const Script& script : scripts) {
        platform::SocketStream stream = listener_.Accept();
        if (!stream.IsOpen()) return;
        ServerEnd end(engine_, std::move(stream));
        script(end);
      }
      for (;;) {
        platform::SocketStream stream = listener_.Accept();
        if (!stream.IsOpen()) return;
        ++unexpected_;
      }
    });
  }
  ~ScriptedServer() { Stop(); }
  // Waits for the scripts; then the connections past them are counted.
  void Stop() {
    if (!thread_.joinable()) return;
    listener_.Stop();
    thread_.join();
  }
  uint16_t Port() const { return listener_.Port(); }
  int Unexpected() const { return unexpected_.load(); }

 private:
  TDataEngine& engine_;
  platform::SocketListener listener_;
  std::atomic<int> unexpected_{0};
  std::thread thread_;
};

}  // namespace engine::testing
