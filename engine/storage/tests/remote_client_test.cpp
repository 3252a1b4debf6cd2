// The connection of a remote session against a scripted server
// (scripted_server.h).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/wire/request_resend.h"
#include "engine/storage/data_session.h"
#include "engine/storage/tests/scripted_server.h"
#include "engine/storage/tests/storage_test_support.h"
#include "platform/byte_order.h"
#include "platform/classlib/db.h"
#include "platform/clock.h"
#include "platform/system_info.h"
#include "platform/testing/test_time.h"

namespace engine {
namespace {

using testing::kScriptSessionId;
using testing::RaisedCode;
using testing::Script;
using testing::ScriptedServer;
using testing::ServerEnd;
using testing::StartedEngine;

// A remote session aimed at a scripted server.
class RemoteClient {
 public:
  explicit RemoteClient(std::vector<Script> scripts) : server_(*engine_, std::move(scripts)) {
    session.SetRemote(true);
    session.RemotePort = server_.Port();
    session.RemoteTimeout = 2;
    session.RemoteUser = "abcd";
    session.RemotePassword = "secret";
  }
  ~RemoteClient() {
    // The client goes first, so that no script waits for it.
    session.StopPing();
    session.Disconnect();
    server_.Stop();
  }
  TDataEngine& Engine() { return *engine_; }
  ScriptedServer& Server() { return server_; }
  // A request with one parameter, sent and answered.
  uint16_t Ask(TRequestCode code, std::vector<uint8_t> param = {1}) {
    TRequestLockScope lock(session);
    session.CheckConnected();
    session.SetRequestCode(code);
    session.BeginRequest();
    session.WriteRequestParam(param.data(), param.size());
    session.FinishRequest();
    const uint16_t kind = session.SendAndReceive();
    session.CheckReplyError();
    return kind;
  }

 private:
  StartedEngine engine_;

 public:
  TDataSession& session = engine_->AddSession();

 private:
  ScriptedServer server_;
};

template <typename T>
class Shared {
 public:
  void Set(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
  }
  T Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  T value_{};
};

// --- Connecting --------------------------------------------------------------------------

TEST(RemoteClient, ConnectSendsItsIdentityAndReadsTheServersReply) {
  struct Case {
    int64_t server_version;
    bool encrypted;
    uint32_t capability;
  };
  for (const Case& c : {Case{42500, false, 1}, Case{42500, true, 1}, Case{42200, false, 0}}) {
    SCOPED_TRACE(c.server_version);
    struct Seen {
      int64_t version = 0;
      bool encrypted = false;
      std::string identity;
      uint32_t marker = 0;
    };
    Shared<Seen> seen;
    RemoteClient client({[&](ServerEnd& end) {
      // The connection request is never enciphered.
      if (!end.Expect(REQUEST_CONNECTPARAMS)) return;
      Seen s;
      s.version = end.in.ReadI64();
      s.encrypted = end.in.ReadBool();
      s.identity = end.in.ReadString();
      s.marker = end.in.ReadU32();
      // The offer of the challenge login, which a server of the older form
      // does not read and does not answer.
      EXPECT_EQ(end.in.ReadU32(), kCapabilityChallenge);
      EXPECT_EQ(end.in.Remaining(), 0u);
      seen.Set(s);
      end.Send(0, [&](TFrame& f) {
        f.WriteU32(kScriptSessionId);
        f.WriteI64(c.server_version);
        if (c.server_version >= 42300) f.WriteU32(c.capability);
        f.WriteString("edition");
      });
    }});
    client.session.SetRemoteEncryption(c.encrypted);
    client.session.Connect();
    EXPECT_TRUE(client.session.Connected());
    EXPECT_FALSE(client.session.Connecting);
    EXPECT_EQ(client.session.SessionID, kScriptSessionId);
    EXPECT_EQ(client.session.ServerVersion, c.server_version);
    EXPECT_EQ(client.session.ServerCapability, c.capability);
    const Seen s = seen.Get();
    EXPECT_EQ(s.version, 42500);
    EXPECT_EQ(s.encrypted, c.encrypted);
    EXPECT_EQ(s.identity, platform::ComputerName() + std::to_string(platform::ProcessId()));
    EXPECT_EQ(s.marker, TDataSession::ClientMarker());
  }
}

TEST(RemoteClient, ARefusedConnectionNamesTheServer) {
  // A server that answers with a refusal.
  {
    RemoteClient client({[](ServerEnd& end) {
      if (end.Expect(REQUEST_CONNECTPARAMS)) end.Send(DUVEZE_REMOTEVERSION);
    }});
    EXPECT_EQ(RaisedCode([&] { client.session.Connect(); }), DUVEZE_REMOTEVERSION);
    EXPECT_EQ(client.Engine().ErrorContext().RemoteName, "127.0.0.1");
    EXPECT_FALSE(client.session.Connected());
  }
  // No server at all: the platform's socket error.
  StartedEngine engine;
  TDataSession& session = engine->AddSession();
  session.SetRemote(true);
  platform::SocketListener closed;
  closed.Listen("127.0.0.1", 0);
  session.RemotePort = closed.Port();
  closed.Close();
  try {
    session.Connect();
    ADD_FAILURE() << "connected";
  } catch (const platform::ESocketError& error) {
    EXPECT_STREQ(error.what(), "Socket Error");
  }
  EXPECT_FALSE(session.Connected());
}

// --- Login ---------------------------------------------------------------------------------

TEST(RemoteClient, TheLoginBlockIsEncipheredOnEveryConnection) {
  for (bool encrypted : {false, true}) {
    Shared<std::vector<uint8_t>> block;
    Shared<uint32_t> length;
    RemoteClient client({[&](ServerEnd& end) {
      end.AcceptConnect();
      if (encrypted) end.engine.CryptoInit(MD5String("quintarbolm"), end.key);
      if (!end.Expect(REQUEST_LOGIN)) return;
      length.Set(end.in.ReadU32());
      std::vector<uint8_t> bytes;
      end.in.ReadBytes(bytes, 64);
      block.Set(bytes);
      end.Send(0);
    }});
    client.session.SetRemoteEncryption(encrypted);
    client.session.Connect();
    client.session.Login();
    EXPECT_TRUE(client.session.LoggedIn());
    // 1 + 4 + 1 + 6 = 12 bytes, padded to 16.
    const std::vector<uint8_t> plain = {4, 'a', 'b', 'c', 'd', 6, 's', 'e', 'c', 'r', 'e', 't', 0, 0, 0, 0};
    std::vector<uint8_t> sent = block.Get();
    EXPECT_EQ(length.Get(), 16u);
    ASSERT_EQ(sent.size(), 16u);
    EXPECT_NE(sent, plain);
    std::vector<uint8_t> key;
    client.Engine().CryptoInit(MD5String("quintarbolm"), key);
    client.Engine().DecryptBuffer(key, sent);
    EXPECT_EQ(sent, plain);
  }
}

// A refused login clears user and password and asks the login hook, three
// tries in all; a hook that declines ends the login at once.
TEST(RemoteClient, LoginRefusalsAndTheLoginHook) {
  struct Case {
    const char* name;
    bool hook_goes_on;
    int logins;     // LOGIN requests the server sees
    int hook_asks;
  };
  for (const Case& c : {Case{"three refusals", true, 3, 2}, Case{"hook declines", false, 1, 1}}) {
    SCOPED_TRACE(c.name);
    std::atomic<int> logins{0};
    RemoteClient client({[&](ServerEnd& end) {
      end.AcceptConnect();
      while (end.Read()) {
        EXPECT_EQ(end.in.Code(), REQUEST_LOGIN);
        ++logins;
        end.Send(DUVEZE_REMOTEINVLOGIN);
      }
    }});
    struct Hook {
      bool go_on;
      int asked = 0;
      std::string user_seen = "unset";
    } hook{c.hook_goes_on};
    client.session.SetLoginHook({[](void* data, std::string& user, std::string& password, bool& go_on) {
                                   auto* h = static_cast<Hook*>(data);
                                   ++h->asked;
                                   h->user_seen = user;
                                   user = "other";
                                   password = "pw";
                                   go_on = h->go_on;
                                 },
                                 &hook});
    client.session.Connect();
    EXPECT_EQ(RaisedCode([&] { client.session.Login(); }), DUVEZE_REMOTEINVLOGIN);
    EXPECT_FALSE(client.session.LoggedIn());
    EXPECT_FALSE(client.session.Connected());
    EXPECT_EQ(client.Engine().ErrorContext().RemoteName, "127.0.0.1");
    client.Server().Stop();
    EXPECT_EQ(logins.load(), c.logins);
    EXPECT_EQ(hook.asked, c.hook_asks);
    // The hook is asked with the refused name cleared.
    EXPECT_EQ(hook.user_seen, "");
  }
}

// --- Session parameters --------------------------------------------------------------------

TEST(RemoteClient, SettingsReachTheServerWhileLoggedIn) {
  Shared<std::vector<uint8_t>> params;
  RemoteClient client({[&](ServerEnd& end) {
    end.AcceptConnect();
    end.AcceptLogin();
    for (int reply : {0, int{DUVEZE_LOCKED}}) {
      if (!end.Expect(REQUEST_SESSIONPARAMS)) return;
      std::vector<uint8_t> all, one;
      while (end.in.Remaining() > 0) {
        end.in.ReadBytes(one, 8);
        all.push_back(static_cast<uint8_t>(one.size()));
        all.insert(all.end(), one.begin(), one.end());
      }
      params.Set(all);
      end.Send(static_cast<uint16_t>(reply), [&](TFrame& f) {
        if (reply != 0) f.WriteErrorContext({.TableName = "t"}, kWireVersion);
      });
    }
  }});
  client.session.SetForceBufferFlush(true);  // before login: kept only
  client.session.SetLockRetryCount(9);
  client.session.Connect();
  client.session.Login();
  client.session.SetLockWaitTime(0x1234);
  // Each parameter as its length and bytes.
  EXPECT_EQ(params.Get(), (std::vector<uint8_t>{1, 1, 1, 0, 1, 9, 2, 0x34, 0x12, 1, 0, 2, 20, 0}));
  // A refusal of the server is raised.
  EXPECT_EQ(RaisedCode([&] { client.session.SetLockProtocol(lpOptimistic); }), DUVEZE_LOCKED);
  EXPECT_EQ(params.Get()[10], 1);
  EXPECT_TRUE(client.session.Connected());
}

// --- Time-outs ---------------------------------------------------------------------------------

// A reply that does not come asks the time-out hook: staying waits again;
// declining aborts silently; without a hook the connection is lost, and a
// request that changes data is not sent again on the restored one.
TEST(RemoteClient, TimeOuts) {
  enum Hook { kStay, kDecline, kNone };
  for (Hook hook : {kStay, kDecline, kNone}) {
    SCOPED_TRACE(hook);
    std::atomic<int> executes{0};
    std::atomic<bool> reply_now{false};
    std::vector<Script> scripts = {[&](ServerEnd& end) {
      end.AcceptConnect();
      end.AcceptLogin();
      if (!end.Expect(REQUEST_EXECUTESTMT)) return;
      ++executes;
      if (hook == kStay) {
        while (!reply_now.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        end.Send(0);
      }
      end.Read();  // until the client leaves
    }};
    RemoteClient client(std::move(scripts));
    client.session.Connect();
    client.session.Login();
    client.session.RemoteTimeout = 0;  // each wait polls
    struct Asked {
      Hook hook;
      std::atomic<bool>* reply_now;
      int count = 0;
    } asked{hook, &reply_now};
    if (hook != kNone) {
      client.session.SetTimeoutHook({[](void* data, bool& stay) {
                                       auto* a = static_cast<Asked*>(data);
                                       if (++a->count == 3) a->reply_now->store(true);
                                       stay = a->hook == kStay;
                                     },
                                     &asked});
    }
    switch (hook) {
      case kStay:
        EXPECT_EQ(client.Ask(REQUEST_EXECUTESTMT), 0);
        EXPECT_GE(asked.count, 3);
        EXPECT_TRUE(client.session.Connected());
        break;
      case kDecline:
        EXPECT_THROW(client.Ask(REQUEST_EXECUTESTMT), platform::classlib::EAbort);
        EXPECT_EQ(asked.count, 1);
        EXPECT_FALSE(client.session.Connected());
        break;
      case kNone:
        // The connection is lost and a reconnection tried, which this
        // server never answers.
        EXPECT_EQ(RaisedCode([&] { client.Ask(REQUEST_EXECUTESTMT); }), DUVEZE_REMOTECOMMLOST);
        EXPECT_FALSE(client.session.Connected());
        break;
    }
    client.session.Disconnect();
    client.Server().Stop();
    EXPECT_EQ(executes.load(), 1);
    // No reconnection unless the connection was lost.
    if (hook != kNone) { EXPECT_EQ(client.Server().Unexpected(), 0); }
  }
}

// --- Lost connections ------------------------------------------------------------------------

// The server closed an idle connection: the next request finds it closed
// before sending, reconnects to the same session with the same identity and
// marker, and sends the request, even one that changes data, since none of
// it had been sent.
TEST(RemoteClient, AClosedIdleConnectionIsRestoredAndTheRequestSent) {
  struct Reconnection {
    int64_t version = 0;
    uint32_t session_id = 0;
    bool encrypted = true;
    std::string identity;
    uint32_t marker = 0;
  };
  Shared<Reconnection> seen;
  std::atomic<int> appends{0};
  RemoteClient client({[](ServerEnd& end) {
                         end.AcceptConnect();
                         end.AcceptLogin();
                       },  // then closes
                       [&](ServerEnd& end) {
                         if (!end.Expect(REQUEST_RECONNECT)) return;
                         Reconnection r;
                         r.version = end.in.ReadI64();
                         r.session_id = end.in.ReadU32();
                         r.encrypted = end.in.ReadBool();
                         r.identity = end.in.ReadString();
                         r.marker = end.in.ReadU32();
                         seen.Set(r);
                         end.Send(0);
                         if (!end.Expect(REQUEST_APPENDRECORD)) return;
                         ++appends;
                         end.Send(0);
                       }});
  int asked = 0;
  client.session.SetReconnectHook({[](void* data, bool& go_on, bool&) {
                                     ++*static_cast<int*>(data);
                                     go_on = true;
                                   },
                                   &asked});
  client.session.Connect();
  client.session.Login();
  ASSERT_TRUE(client.session.Socket->WaitForData(2000));  // the server's close arrived
  EXPECT_EQ(client.Ask(REQUEST_APPENDRECORD), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(appends.load(), 1);
  const Reconnection r = seen.Get();
  EXPECT_EQ(r.version, 42500);
  EXPECT_EQ(r.session_id, kScriptSessionId);
  EXPECT_FALSE(r.encrypted);
  EXPECT_EQ(r.identity, TDataSession::ClientIdentity());
  EXPECT_EQ(r.marker, TDataSession::ClientMarker());
  EXPECT_TRUE(client.session.LoggedIn());
}

// A server that is gone (killed, its port closed): the reconnection of
// the next request cannot open a connection, and the request fails with
// the engine's lost connection naming the server, not the socket layer's
// error; the session stays disconnected.
TEST(RemoteClient, AReconnectionToAServerThatIsGoneRaisesTheLostConnection) {
  RemoteClient client({[](ServerEnd& end) {
    end.AcceptConnect();
    end.AcceptLogin();
  }});  // then closes, and the listener with it
  client.session.Connect();
  client.session.Login();
  ASSERT_TRUE(client.session.Socket->WaitForData(2000));  // the server's close arrived
  client.Server().Stop();
  try {
    client.Ask(REQUEST_APPENDRECORD);
    ADD_FAILURE() << "answered";
  } catch (const EDUVEZEEngineError& error) {
    EXPECT_EQ(error.ErrorCode, DUVEZE_REMOTECOMMLOST);
    EXPECT_EQ(error.RemoteName, "127.0.0.1");
    EXPECT_NE(error.SocketErrorCode, 0u);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "not the engine's error: " << error.what();
  }
  EXPECT_FALSE(client.session.Connected());
}

// A request too large to keep its frame between requests waits out the
// reconnection whole: only leaving the request's own lock gives back the
// frame's memory, not the reconnection's.
TEST(RemoteClient, ALargeRequestSurvivesTheReconnectionBeforeItIsSent) {
  const std::vector<uint8_t> large(kFrameTrimSize * 2, 9);
  Shared<std::vector<uint8_t>> received;
  RemoteClient client({[](ServerEnd& end) {
                         end.AcceptConnect();
                         end.AcceptLogin();
                       },  // then closes
                       [&](ServerEnd& end) {
                         end.AcceptReconnect();
                         if (!end.Expect(REQUEST_PUTBLOB)) return;
                         std::vector<uint8_t> bytes;
                         end.in.ReadBytes(bytes, large.size());
                         received.Set(bytes);
                         end.Send(0);
                       }});
  client.session.Connect();
  client.session.Login();
  ASSERT_TRUE(client.session.Socket->WaitForData(2000));  // the server's close arrived
  EXPECT_EQ(RaisedCode([&] { client.Ask(REQUEST_PUTBLOB, large); }), 0);
  EXPECT_TRUE(received.Get() == large);
}

// A reply cut off after the server took the request: a read is sent again
// on the restored connection; a change is not (11276), so it never runs
// twice.
TEST(RemoteClient, ARequestWhoseReplyIsCutIsResentOnlyWhenItCannotChangeData) {
  struct Case {
    TRequestCode code;
    int runs;          // how often the server sees it
    uint16_t raised;
  };
  for (const Case& c : {Case{REQUEST_GETTABLENAMES, 2, 0}, Case{REQUEST_READFIRSTRECORDBLOCK, 2, 0},
                        // May lock the record it reads.
                        Case{REQUEST_GETCURRECORD, 1, DUVEZE_REMOTECOMMLOST},
                        // Each gives back one of several uses.
                        Case{REQUEST_CLOSEDATADIR, 1, DUVEZE_REMOTECOMMLOST},
                        Case{REQUEST_FREEBLOB, 1, DUVEZE_REMOTECOMMLOST},
                        Case{REQUEST_APPENDRECORD, 1, DUVEZE_REMOTECOMMLOST},
                        Case{REQUEST_EXECUTESTMT, 1, DUVEZE_REMOTECOMMLOST},
                        Case{REQUEST_GETNEXTRECORD, 1, DUVEZE_REMOTECOMMLOST}}) {
    SCOPED_TRACE(RequestCodeToName(c.code));
    std::atomic<int> runs{0};
    RemoteClient client({[&](ServerEnd& end) {
                           end.AcceptConnect();
                           end.AcceptLogin();
                           if (!end.Expect(c.code)) return;
                           ++runs;
                           // Half a reply, then the connection goes.
                           end.out.Begin(0);
                           end.out.WriteParam(std::vector<uint8_t>(200, 7));
                           end.out.Finish(0, kWireVersion, {});
                           end.stream.SendAll(end.out.Bytes().first(60), 2000);
                         },
                         [&](ServerEnd& end) {
                           end.AcceptReconnect();
                           if (!end.Read()) return;
                           EXPECT_EQ(end.in.Code(), c.code);
                           ++runs;
                           end.Send(0);
                         }});
    client.session.Connect();
    client.session.Login();
    EXPECT_EQ(RaisedCode([&] { client.Ask(c.code); }), c.raised);
    EXPECT_TRUE(client.session.Connected());
    client.session.Disconnect();
    client.Server().Stop();
    EXPECT_EQ(runs.load(), c.runs);
  }
}

// An abort from a progress hook ends the request where it stands: never
// sent again, not even a read, and the half-sent connection goes.
TEST(RemoteClient, AnAbortFromAProgressHookIsNotRetried) {
  RemoteClient client({[](ServerEnd& end) {
    end.AcceptConnect();
    end.AcceptLogin();
    end.Read();  // a part of the request, then nothing
  }});
  client.session.Connect();
  client.session.Login();
  client.session.SetSendProgressHook({[](void*, int32_t, int32_t percent) {
                                        if (percent > 0) platform::classlib::Abort();
                                      },
                                      nullptr});
  EXPECT_THROW(client.Ask(REQUEST_GETBLOB, std::vector<uint8_t>(1 << 20, 5)), platform::classlib::EAbort);
  EXPECT_FALSE(client.session.Connected());
  EXPECT_TRUE(client.session.LoggedIn());
  client.session.Disconnect();
  client.Server().Stop();
  EXPECT_EQ(client.Server().Unexpected(), 0);
}

// A progress hook may end the connection while a frame is on its way; the
// transfer then fails on the closed connection instead of going on over a
// socket that was freed.
TEST(RemoteClient, AProgressHookThatDisconnectsEndsTheTransfer) {
  for (bool sending : {true, false}) {
    SCOPED_TRACE(sending ? "send" : "receive");
    RemoteClient client({[&](ServerEnd& end) {
      end.AcceptConnect();
      end.AcceptLogin();
      if (!end.Read() || sending) return;
      // A reply of several pieces, so that progress comes between them; the
      // client may close before it has all of it.
      try {
        end.Send(0, [](TFrame& f) { f.WriteParam(std::vector<uint8_t>(kFrameChunkSize * 4, 3)); });
      } catch (const platform::ESocketError&) {
      }
    }});
    client.session.Connect();
    client.session.Login();
    const TSendReceiveProgressHook disconnect{[](void* data, int32_t, int32_t percent) {
                                                if (percent > 0 && percent < 100) {
                                                  static_cast<TDataSession*>(data)->Disconnect();
                                                }
                                              },
                                              &client.session};
    if (sending) {
      client.session.SetSendProgressHook(disconnect);
    } else {
      client.session.SetReceiveProgressHook(disconnect);
    }
    EXPECT_ANY_THROW(client.Ask(REQUEST_APPENDRECORD, std::vector<uint8_t>(sending ? kFrameChunkSize * 4 : 1, 5)));
    EXPECT_FALSE(client.session.Connected());
  }
}

// --- Ping ----------------------------------------------------------------------------------------

// Pings reach the server while the application is idle and report nothing
// to it; the application's own requests meanwhile report their progress in
// full, however often a ping is wanted.
TEST(RemoteClient, PingsKeepTheConnectionAndStayQuiet) {
  std::atomic<int> pings{0};
  std::atomic<int> logouts{0};
  struct Watch {
    std::thread::id application = std::this_thread::get_id();
    std::atomic<int> foreign{0};
    std::vector<int32_t> percents;  // the application thread's only
  } watch;
  RemoteClient client({[&](ServerEnd& end) {
    end.AcceptConnect();
    end.AcceptLogin();
    while (end.Read()) {
      switch (end.in.Code()) {
        case REQUEST_PING:
          ++pings;  // never answered
          break;
        case REQUEST_LOGOUT:
          ++logouts;
          return;
        default:
          end.Send(0);
      }
    }
  }});
  auto note = [](void* data, int32_t, int32_t percent) {
    auto* w = static_cast<Watch*>(data);
    if (std::this_thread::get_id() != w->application) {
      ++w->foreign;
      return;
    }
    w->percents.push_back(percent);
  };
  client.session.SetSendProgressHook({note, &watch});
  client.session.SetReceiveProgressHook({note, &watch});
  client.session.SetTraceHook({[](void* data, const TTraceRecord&) {
                                 auto* w = static_cast<Watch*>(data);
                                 if (std::this_thread::get_id() != w->application) ++w->foreign;
                               },
                               &watch});
  client.session.RemoteTrace = true;
  client.session.SetRemotePingInterval(30);
  client.session.SetRemotePing(true);
  client.session.Connect();
  client.session.Login();
  ASSERT_TRUE(client.session.PingRunning());
  client.session.PingTimer().SetInterval(1);  // a ping wanted every millisecond

  for (int request = 0; request < 20; ++request) {
    watch.percents.clear();
    EXPECT_EQ(client.Ask(REQUEST_GETTABLENAMES), 0);
    // (0, 0) and 100 for the send, the same for the reply.
    EXPECT_EQ(watch.percents, (std::vector<int32_t>{0, 100, 0, 100})) << request;
  }
  const auto deadline = std::chrono::steady_clock::now() + platform::testing::Scaled(platform::testing::kEventDeadline);
  while (pings.load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(pings.load(), 3);
  client.session.Logout();
  EXPECT_FALSE(client.session.PingRunning());
  EXPECT_FALSE(client.session.LoggedIn());
  EXPECT_FALSE(client.session.Connected());
  client.Server().Stop();
  EXPECT_EQ(logouts.load(), 1);
  EXPECT_EQ(watch.foreign.load(), 0);
}

// A ping that finds the connection gone only marks the session
// disconnected; the application's next request reconnects.
TEST(RemoteClient, AFailedPingOnlyDisconnects) {
  std::atomic<bool> closed{false};
  RemoteClient client({[&](ServerEnd& end) {
                         end.AcceptConnect();
                         end.AcceptLogin();
                         end.stream.Close();
                         closed = true;
                       },
                       [](ServerEnd& end) {
                         end.AcceptReconnect();
                         if (end.Expect(REQUEST_GETTABLENAMES)) end.Send(0);
                       }});
  int asked = 0;
  client.session.SetReconnectHook({[](void* data, bool& go_on, bool&) {
                                     ++*static_cast<int*>(data);
                                     go_on = true;
                                   },
                                   &asked});
  client.session.SetRemotePingInterval(30);
  client.session.SetRemotePing(true);
  client.session.Connect();
  client.session.Login();
  while (!closed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  client.session.PingTimer().SetInterval(1);
  const auto deadline = std::chrono::steady_clock::now() + platform::testing::Scaled(platform::testing::kEventDeadline);
  bool connected = true;
  while (connected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    client.session.Lock();
    connected = client.session.Connected();
    client.session.Unlock();
  }
  EXPECT_FALSE(connected);
  EXPECT_EQ(asked, 0);  // no hook on the ping's thread
  EXPECT_TRUE(client.session.LoggedIn());
  client.session.StopPing();
  EXPECT_EQ(client.Ask(REQUEST_GETTABLENAMES), 0);
  EXPECT_EQ(asked, 1);
}

// An operation that checks the connection outside any request (adding a
// password does) reads the connection state under the request lock, while
// a failing ping writes it (ThreadSanitizer sees the difference).
TEST(RemoteClient, CheckingTheConnectionWhileAPingFailsIsSerialised) {
  RemoteClient client({[](ServerEnd& end) {
    end.AcceptConnect();
    end.AcceptLogin();
    end.stream.Close();
  }});
  client.session.SetRemotePingInterval(30);
  client.session.SetRemotePing(true);
  client.session.Connect();
  client.session.Login();
  client.session.StopAsking = true;  // a lost connection then aborts silently
  client.session.PingTimer().SetInterval(1);
  const auto deadline = std::chrono::steady_clock::now() + platform::testing::Scaled(platform::testing::kEventDeadline);
  bool lost = false;
  while (!lost && std::chrono::steady_clock::now() < deadline) {
    try {
      client.session.AddPassword("pw");
    } catch (const platform::classlib::EAbort&) {
      lost = true;  // the ping found the connection closed
    } catch (const EDUVEZEEngineError& error) {
      EXPECT_EQ(error.ErrorCode, DUVEZE_REMOTECOMMLOST);
    }
  }
  EXPECT_TRUE(lost);
}

// --- Trace ------------------------------------------------------------------------------------------

TEST(RemoteClient, TraceRecordsCarryTheirFieldsAtTheirOffsets) {
  std::vector<TTraceRecord> records;
  RemoteClient client({[](ServerEnd& end) {
                         end.AcceptConnect();
                         end.AcceptLogin();
                       },
                       [](ServerEnd& end) {
                         end.AcceptReconnect();
                         if (end.Expect(REQUEST_GETTABLENAMES)) end.Send(0, [](TFrame& f) { f.WriteU32(9); });
                       }});
  client.session.SetTraceHook({[](void* data, const TTraceRecord& record) {
                                 static_cast<std::vector<TTraceRecord>*>(data)->push_back(record);
                               },
                               &records});
  client.session.RemoteTrace = true;
  client.session.RemoteCompression = 0;
  client.session.Connect();
  client.session.Login();
  ASSERT_TRUE(client.session.Socket->WaitForData(2000));
  client.Ask(REQUEST_GETTABLENAMES);

  using O = TTraceOffsets;
  auto text = [](const TTraceRecord& r, size_t offset) {
    return std::string(reinterpret_cast<const char*>(r.data() + offset + 1), r[offset]);
  };
  struct Expected {
    uint8_t kind;
    TRequestCode request;
    uint16_t reply;
  };
  // Connect, its exchange, login; the close found before sending; the
  // reconnection and its exchange; the request sent again.
  const Expected expected[] = {{tkConnect, 0, 0},
                               {tkRequest, REQUEST_CONNECTPARAMS, 0},
                               {tkReply, 0, 0},
                               {tkRequest, REQUEST_LOGIN, 0},
                               {tkReply, 0, 0},
                               {tkDisconnect, 0, 0},
                               {tkReconnect, 0, 0},
                               {tkRequest, REQUEST_RECONNECT, 0},
                               {tkReply, 0, 0},
                               {tkRequest, REQUEST_GETTABLENAMES, 0},
                               {tkReply, 0, 0}};
  ASSERT_EQ(records.size(), std::size(expected));
  const double now = platform::LocalDateTime();
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const TTraceRecord& r = records[i];
    const Expected& e = expected[i];
    EXPECT_EQ(r[O::kKind], e.kind);
    EXPECT_NEAR(platform::LoadLEDouble(r.data() + O::kDateTime), now, 1.0 / 24);
    EXPECT_LT(platform::LoadLE32(r.data() + O::kDuration), 10000u);
    EXPECT_EQ(r[O::kEncrypted], 0);
    EXPECT_EQ(text(r, O::kRemoteHost), "");
    EXPECT_EQ(text(r, O::kRemoteAddress), "127.0.0.1");
    EXPECT_EQ(platform::LoadLE32(r.data() + O::kRemotePort), client.session.RemotePort);
    EXPECT_EQ(text(r, O::kRemoteService), "");
    EXPECT_EQ(text(r, O::kRemoteUser), "abcd");
    const bool request = e.kind == tkRequest, reply = e.kind == tkReply;
    EXPECT_EQ(platform::LoadLE16(r.data() + O::kRequestCode), e.request);
    EXPECT_EQ(text(r, O::kRequestName), request ? RequestCodeToName(e.request) : "");
    EXPECT_EQ(platform::LoadLE32(r.data() + O::kRequestSize) != 0, request);
    EXPECT_EQ(platform::LoadLE16(r.data() + O::kReplyCode), e.reply);
    EXPECT_EQ(text(r, O::kReplyName), reply ? "DUVEZE_NONE" : "");
    EXPECT_EQ(platform::LoadLE32(r.data() + O::kReplySize) != 0, reply);
  }
  // Sizes: the request as sent (32 bytes for one 1-byte parameter), the
  // reply as decoded (27 + one u32 parameter).
  EXPECT_EQ(platform::LoadLE32(records[9].data() + O::kRequestSize), 32u);
  EXPECT_EQ(platform::LoadLE32(records[10].data() + O::kReplySize), 35u);
}

// A trace hook that fails while a connection is opened ends that connection
// before its exchange: no request ever goes over a connection the server
// does not know, and the next request reconnects properly.
TEST(RemoteClient, ATraceHookFailingOnAConnectionLeavesItClosed) {
  for (TTraceKind failing : {tkConnect, tkReconnect}) {
    SCOPED_TRACE(static_cast<int>(failing));
    std::atomic<int> stray{0};
    std::atomic<bool> restored{false};
    auto unknown_connection = [&](ServerEnd& end) {
      if (end.Read()) ++stray;
    };
    std::vector<Script> scripts;
    if (failing == tkReconnect) {
      scripts.push_back([](ServerEnd& end) {
        end.AcceptConnect();
        end.AcceptLogin();
      });  // then closes
    }
    scripts.push_back(unknown_connection);
    if (failing == tkReconnect) {
      scripts.push_back([&](ServerEnd& end) {
        end.AcceptReconnect();
        if (!end.Expect(REQUEST_GETTABLENAMES)) return;
        restored = true;
        end.Send(0);
      });
    }
    RemoteClient client(std::move(scripts));
    client.session.RemoteTrace = true;
    const TTraceHook failing_hook{[](void* data, const TTraceRecord& record) {
                                    if (record[TTraceOffsets::kKind] == *static_cast<TTraceKind*>(data)) {
                                      platform::classlib::Abort();
                                    }
                                  },
                                  &failing};
    if (failing == tkConnect) {
      client.session.SetTraceHook(failing_hook);
      EXPECT_THROW(client.session.Connect(), platform::classlib::EAbort);
      EXPECT_FALSE(client.session.Connected());
    } else {
      client.session.Connect();
      client.session.Login();
      ASSERT_TRUE(client.session.Socket->WaitForData(2000));  // the server's close arrived
      client.session.SetTraceHook(failing_hook);
      EXPECT_THROW(client.Ask(REQUEST_GETTABLENAMES), platform::classlib::EAbort);
      EXPECT_FALSE(client.session.Connected());
      client.session.SetTraceHook({});
      EXPECT_EQ(client.Ask(REQUEST_GETTABLENAMES), 0);
      EXPECT_TRUE(restored.load());
    }
    client.session.Disconnect();
    client.Server().Stop();
    EXPECT_EQ(stray.load(), 0);
  }
}

// Freeing a session that is still connected closes its connection even
// when the trace hook fails on the disconnection (the failure goes nowhere:
// a destructor cannot pass it on).
TEST(RemoteClient, FreeingAConnectedSessionSurvivesAFailingTraceHook) {
  StartedEngine engine;
  std::atomic<bool> closed{false};
  ScriptedServer server(*engine, {[&](ServerEnd& end) {
    end.AcceptConnect();
    closed = !end.Read();
  }});
  TDataSession& session = engine->AddSession();
  session.SetRemote(true);
  session.RemotePort = server.Port();
  session.Connect();
  session.RemoteTrace = true;
  session.SetTraceHook({[](void*, const TTraceRecord&) { platform::classlib::Abort(); }, nullptr});
  engine->RemoveSession(&session);
  server.Stop();
  EXPECT_TRUE(closed.load());
}

// --- Resend classification --------------------------------------------------------------------

// Every request code the engine names has its answer, and nothing else has
// one, so a new request code cannot be added without deciding.
TEST(RemoteClient, EveryNamedRequestIsClassifiedForResending) {
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    const bool named = !RequestCodeToName(static_cast<TRequestCode>(code)).empty();
    const TRequestResend resend = RequestResend(static_cast<TRequestCode>(code));
    EXPECT_EQ(named, resend != TRequestResend::kUnknown) << code;
  }
}

}  // namespace
}  // namespace engine
