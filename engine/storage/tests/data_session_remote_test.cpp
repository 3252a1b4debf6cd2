// The request and reply primitives of a remote session, against a peer at
// the other end of a local stream pair that plays the server with the same
// frame codec.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/storage/data_session.h"
#include "engine/storage/tests/storage_test_support.h"
#include "platform/byte_order.h"
#include "platform/classlib/db.h"

namespace engine {
namespace {

using testing::RaisedCode;
using testing::StartedEngine;

// A remote session connected to `server`, the other end of a local pair.
struct RemoteSessionPeer {
  // The declaration order matters: session, in and out are initialised from engine, so engine has
  // to come first, and it is destroyed last, after the streams and frames that refer to it.
  StartedEngine engine;
  TDataSession& session = engine->AddSession();
  platform::SocketStream server;
  TFrame in{*engine};
  TFrame out{*engine};

  // The session gets its client end directly through AttachSocket, so no connect or login takes
  // place. Host and server version, which tests read back or vary, are set by hand for the same
  // reason.
  RemoteSessionPeer() {
    auto [client_end, server_end] = platform::SocketStream::Pair();
    server = std::move(server_end);
    session.SetRemote(true);
    session.RemoteHost = "DBHOST";
    session.ServerVersion = kWireVersion;
    session.AttachSocket(std::make_shared<TDataSocket>(std::move(client_end)));
  }

  // The next request as the server reads it.
  void ReadRequest(std::span<uint8_t> key = {}) {
    // A bounded wait turns a request that never arrives into a failed assertion instead of a hung
    // test. The ASSERT macros leave only this helper, so the calling test carries on after a
    // failure here.
    TFrameReceiveOptions options;
    options.TimeoutMs = 1000;
    ASSERT_EQ(in.Receive(server, options), TFrameResult::kComplete);
    ASSERT_TRUE(in.Decode(key, kMaxFrameBeforeLogin));
  }
  // The caller fills out first, with Begin and the Write calls. Finish then closes the frame for
  // the given client version and key, and the frame goes out uncompressed, at level 0.
  void SendReply(int64_t client_version = kWireVersion, std::span<uint8_t> key = {}) {
    out.Finish(0, client_version, key);
    SendFrame(server, out, 1000);
  }
  // Builds a request without sending it, so a test can inspect RequestBuffer or choose between
  // SendRequest and SendAndReceive. The code is set before BeginRequest, and FinishRequest must
  // follow the last parameter.
  void Request(TRequestCode code, std::vector<uint8_t> param) {
    session.SetRequestCode(code);
    session.BeginRequest();
    session.WriteRequestParam(param.data(), param.size());
    session.FinishRequest();
  }
};

TEST(RemoteSessionFrames, RequestsAreFinishedAsTheServerExpects) {
  RemoteSessionPeer peer;
  // A 5-byte body at level 0: 32 bytes on the wire.
  peer.Request(REQUEST_ADDPASSWORD, {'a'});
  // The one-character parameter takes a 4-byte length and 1 byte of text, which makes the 5-byte
  // body; the other 27 bytes stand in front of it.
  EXPECT_EQ(peer.session.RequestBuffer().size(), 32u);
  peer.session.SendRequest();
  peer.ReadRequest();
  EXPECT_EQ(peer.in.Code(), REQUEST_ADDPASSWORD);
  EXPECT_EQ(peer.in.ReadString(), "a");

  struct Case {
    uint8_t compression;
    int64_t server;
    uint8_t byte;
  };
  // The byte at offset 20 depends on the level and on the server version together: level 6 gives
  // 61 for server 41100 but plain 6 for 41000, while level 1 gives 1 for 41100.
  for (const Case& c : {Case{6, 41100, 61}, Case{1, 41100, 1}, Case{6, 41000, 6}}) {
    peer.session.RemoteCompression = c.compression;
    peer.session.ServerVersion = c.server;
    peer.Request(REQUEST_OPENDATADIR, std::vector<uint8_t>(13, 'd'));
    EXPECT_EQ(peer.session.RequestBuffer()[20], c.byte);
  }

  // Enciphered with the session key, except while connecting.
  peer.engine->CryptoInit(MD5String("quintarbolm"), peer.session.SessionKey);
  peer.session.Disconnect();
  peer.session.SetRemoteEncryption(true);
  auto [client_end, server_end] = platform::SocketStream::Pair();
  // The server end has to be swapped together with the session's socket; otherwise ReadRequest
  // would go on reading the pair that Disconnect gave up.
  peer.server = std::move(server_end);
  peer.session.AttachSocket(std::make_shared<TDataSocket>(std::move(client_end)));
  // The loop over the cases leaves level 6 in the session, so the level is put back before the
  // encipherment is tested alone.
  peer.session.RemoteCompression = 0;
  for (bool connecting : {true, false}) {
    peer.session.Connecting = connecting;
    peer.Request(REQUEST_LOGIN, {'u', 's', 'e', 'r'});
    peer.session.SendRequest();
    // The key handed to Decode is the actual check: an empty span reads the login request as plain
    // bytes, and the session key is needed once Connecting is false.
    peer.ReadRequest(connecting ? std::span<uint8_t>() : std::span<uint8_t>(peer.session.SessionKey));
    EXPECT_EQ(peer.in.ReadString(), "user");
  }
}

TEST(RemoteSessionFrames, ErrorRepliesRaiseTheServersErrorWithItsContext) {
  RemoteSessionPeer peer;
  // The same error is sent in two wire versions because the line and column travel only from
  // kVersionErrorPosition on; with an older server both must come back as 0.
  for (int64_t server_version : {int64_t{40800}, kWireVersion}) {
    peer.session.ServerVersion = server_version;
    peer.Request(REQUEST_OPENDATADIR, {'x'});
    peer.session.SendRequest();
    peer.ReadRequest();
    peer.out.Begin(DUVEZE_KEYVIOL);
    peer.out.WriteErrorContext({.TableName = "Customer", .IndexName = "ByName", .Line = 4, .Column = 2},
                               server_version);
    peer.SendReply(server_version);
    // Receiving an error reply does not raise by itself. The code waits in ReplyCode until
    // CheckReplyError turns it into an exception, so callers have to make that second call.
    EXPECT_EQ(peer.session.ReceiveReply(), 0);
    EXPECT_EQ(peer.session.ReplyCode(), DUVEZE_KEYVIOL);
    EXPECT_EQ(RaisedCode([&] { peer.session.CheckReplyError(); }), DUVEZE_KEYVIOL);
    const TEngineErrorContext context = peer.engine->ErrorContext();
    // The reply carries no server name; the session adds its own RemoteHost to the context it
    // received.
    EXPECT_EQ(context.RemoteName, "DBHOST");
    EXPECT_EQ(context.TableName, "Customer");
    EXPECT_EQ(context.IndexName, "ByName");
    EXPECT_EQ(context.Line, server_version >= kVersionErrorPosition ? 4 : 0);
    EXPECT_EQ(context.Column, server_version >= kVersionErrorPosition ? 2 : 0);
    // An error the server reports is an ordinary answer, so the connection stays up and the loop
    // can use it again.
    EXPECT_TRUE(peer.session.Connected());
  }

  // A reply parameter whose length runs past the reply.
  peer.out.Begin(0);
  peer.out.WriteU32(7);
  peer.out.Finish(0, kWireVersion, {});
  // Offset 27 holds the length of the first parameter. It said 4 for the U32; 5 claims one byte
  // more than the body has. The change must come after Finish, which is why SendReply, which
  // finishes and sends in one go, is not used here.
  platform::StoreLE32(peer.out.Buffer().data() + 27, 5);
  SendFrame(peer.server, peer.out, 1000);
  // The frame itself is still accepted. The wrong length only shows when ReadReplyParam reaches
  // the parameter.
  EXPECT_EQ(peer.session.ReceiveReply(), 0);
  uint8_t value[8];
  EXPECT_EQ(RaisedCode([&] { peer.session.ReadReplyParam(value); }), DUVEZE_UNCOMPRESS);
}

// Kinds 0 and 7 are answered by the session itself; any other kind goes
// back to the caller with the reply positioned after it.
TEST(RemoteSessionFrames, TheSessionServesPasswordAndProcedureCallbacks) {
  RemoteSessionPeer peer;
  int asked = 0;
  peer.session.PasswordHook = {[](void* data, bool& go_on) {
                                 ++*static_cast<int*>(data);
                                 go_on = true;
                               },
                               &asked};
  std::string status_seen;
  peer.session.ProcedureProgressHook = {
      [](void* data, const std::string& status, uint16_t percent, bool& abort) {
        *static_cast<std::string*>(data) = status + " " + std::to_string(percent);
        abort = true;
      },
      &status_seen};
  // SendAndReceive does not return until a reply is left for the caller, so the server's side of
  // the three exchanges has to run on a thread of its own.
  std::thread server([&] {
    peer.ReadRequest();
    peer.out.Begin(kReplyCallback);
    peer.out.WriteU16(ckPasswordNeeded);
    peer.SendReply();
    peer.ReadRequest();
    EXPECT_EQ(peer.in.Code(), REQUEST_CALLBACKRESPONSE);
    // The password hook set go_on, and that flag is the whole answer the server waits for before
    // it continues.
    EXPECT_TRUE(peer.in.ReadBool());
    peer.out.Begin(kReplyCallback);
    peer.out.WriteU16(ckProcedureProgress);
    peer.out.WriteString("sorting");
    peer.out.WriteU16(40);
    // The abort flag arrives as false and the hook changes it to true, so the true read back below
    // can only come from the hook.
    peer.out.WriteBool(false);
    peer.SendReply();
    peer.ReadRequest();
    EXPECT_TRUE(peer.in.ReadBool());  // abort, as the hook said
    peer.out.Begin(kReplyCallback);
    peer.out.WriteU16(ckProgress);
    peer.out.WriteU16(55);
    peer.SendReply();
  });
  peer.Request(REQUEST_EXECUTESTMT, {1});
  // The first two callbacks are answered inside this call. The third kind ends it, and its number
  // becomes the return value.
  EXPECT_EQ(peer.session.SendAndReceive(), ckProgress);
  server.join();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(status_seen, "sorting 40");
  uint8_t percent[2];
  // The kind has already been consumed, so the next parameter is the 2-byte percentage, 55.
  EXPECT_EQ(peer.session.ReadReplyParam(percent), 2u);
  EXPECT_EQ(platform::LoadLE16(percent), 55);
}

TEST(RemoteSessionFrames, TimeOutsAndBadRepliesLoseTheConnection) {
  {
    RemoteSessionPeer peer;
    peer.session.RemoteTimeout = 0;  // each wait polls
    // With no TimeoutHook assigned there is nobody to ask for more time, so the first poll that
    // finds nothing gives the connection up.
    EXPECT_EQ(RaisedCode([&] { peer.session.ReceiveReply(); }), DUVEZE_REMOTECOMMLOST);
    EXPECT_FALSE(peer.session.Connected());
    EXPECT_EQ(peer.engine->ErrorContext().RemoteName, "DBHOST");
  }
  {
    // The hook keeps the session waiting until the reply comes; a hook that
    // declines aborts silently.
    RemoteSessionPeer peer;
    peer.session.RemoteTimeout = 0;
    struct Waiting {
      RemoteSessionPeer* peer;
      int asked = 0;
    } waiting{&peer};
    peer.session.TimeoutHook = {[](void* data, bool& stay) {
                                  auto* w = static_cast<Waiting*>(data);
                                  // The hook runs on the waiting thread, so it can play the server
                                  // itself. Calls 1 and 2 only ask to stay; call 3 sends the reply
                                  // and also stays, and the next poll finds it.
                                  if (++w->asked == 3) {
                                    w->peer->out.Begin(0);
                                    w->peer->SendReply();
                                  }
                                  stay = w->asked < 10;
                                },
                                &waiting};
    EXPECT_EQ(peer.session.ReceiveReply(), 0);
    EXPECT_EQ(waiting.asked, 3);
    // The next call raises the count to 11: it is not 3, so no reply is sent, and 11 < 10 is
    // false, so the hook declines.
    waiting.asked = 10;
    EXPECT_THROW(peer.session.ReceiveReply(), platform::classlib::EAbort);
    EXPECT_FALSE(peer.session.Connected());
  }
  {
    // A reply cut off inside its body, and a send to a server that left.
    RemoteSessionPeer peer;
    peer.out.Begin(0);
    peer.out.WriteParam(std::vector<uint8_t>(500));
    peer.out.Finish(0, kWireVersion, {});
    // The whole frame is 27 + 4 + 500 = 531 bytes. Sending 100 and closing leaves the receiver
    // inside the body with no more data to come.
    peer.server.SendAll(peer.out.Bytes().first(100), 1000);
    peer.server.Close();
    EXPECT_EQ(RaisedCode([&] { peer.session.ReceiveReply(); }), DUVEZE_REMOTECOMMLOST);
    EXPECT_FALSE(peer.session.Connected());
  }
  {
    RemoteSessionPeer peer;
    peer.server.Close();
    // Building a request does not touch the socket, so the closed peer is noticed only in
    // SendRequest.
    peer.Request(REQUEST_PING, {});
    EXPECT_EQ(RaisedCode([&] { peer.session.SendRequest(); }), DUVEZE_REMOTECOMMLOST);
    // A failed send also records the system's socket error, which tells it apart from a plain
    // timeout.
    EXPECT_NE(peer.engine->ErrorContext().SocketErrorCode, 0u);
    EXPECT_FALSE(peer.session.Connected());
  }
}

TEST(RemoteSessionFrames, SocketWaitsForData) {
  auto [a, b] = platform::SocketStream::Pair();
  TDataSocket socket(std::move(a));
  EXPECT_FALSE(socket.WaitForData(0));
  EXPECT_FALSE(socket.WaitForData(30));
  const uint8_t byte = 1;
  b.SendAll({&byte, 1}, 100);
  EXPECT_TRUE(socket.WaitForData(1500));
  socket.Close();
  // The byte sent above was never read, yet a closed socket answers false instead of raising.
  EXPECT_FALSE(socket.WaitForData(0));
}

// Statement parameters: the count, each definition, each value with its
// presence byte, and a BLOB's bytes after its slot.
TEST(RemoteSessionFrames, ParamRecordLayout) {
  RemoteSessionPeer peer;
  TFieldDefinition number;
  number.Bytes[TFieldDefinition::kDataType] = 6;
  platform::StoreLE16(number.Bytes.data() + TFieldDefinition::kPhysicalSize, 4);
  // kOffset points at the presence byte, while kPhysicalSize counts only the value. The number
  // therefore fills bytes 0 to 4, and the blob's slot starts at 5 and ends at 5 + 1 + 8 = 14, the
  // size of the record.
  platform::StoreLE16(number.Bytes.data() + TFieldDefinition::kOffset, 0);
  TFieldDefinition blob;
  blob.Bytes[TFieldDefinition::kDataType] = 3;
  platform::StoreLE16(blob.Bytes.data() + TFieldDefinition::kPhysicalSize, 8);
  platform::StoreLE16(blob.Bytes.data() + TFieldDefinition::kOffset, 5);
  std::vector<uint8_t> record(14);
  record[0] = 1;
  platform::StoreLE32(record.data() + 1, 77);
  record[5] = 1;
  // The slot's length decides how much is sent: 3 of the 4 bytes of blob_b, hence "abc" below. The
  // index counts from 0, so 1 selects blob_b.
  platform::StoreLE32(record.data() + 6, 3);  // length
  platform::StoreLE32(record.data() + 10, 1);  // index
  const std::vector<uint8_t> blob_a = {9}, blob_b = {'a', 'b', 'c', 'd'};
  const std::span<const uint8_t> blobs[] = {blob_a, blob_b};
  const TFieldDefinition definitions[] = {number, blob};

  peer.session.SetRequestCode(REQUEST_EXECUTESTMT);
  peer.session.BeginRequest();
  peer.session.WriteParamRecord(definitions, record, blobs);
  peer.session.FinishRequest();
  peer.session.SendRequest();
  peer.ReadRequest();
  EXPECT_EQ(peer.in.ReadU16(), 2);
  std::vector<uint8_t> bytes;
  for (const TFieldDefinition& definition : definitions) {
    peer.in.ReadBytes(bytes, kFieldDefinitionSize);
    EXPECT_EQ(bytes, std::vector<uint8_t>(definition.Bytes.begin(), definition.Bytes.end()));
  }
  // The 100 is an upper limit; the parameter's own length decides, here the presence byte and 4
  // bytes of value.
  peer.in.ReadBytes(bytes, 100);
  EXPECT_EQ(bytes, std::vector<uint8_t>(record.begin(), record.begin() + 5));
  peer.in.ReadBytes(bytes, 100);
  EXPECT_EQ(bytes, std::vector<uint8_t>(record.begin() + 5, record.end()));
  peer.in.ReadBytes(bytes, 100);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(peer.in.Remaining(), 0u);

  // A slot naming a blob that is not there is refused before anything is
  // written.
  platform::StoreLE32(record.data() + 10, 2);
  // BeginRequest empties the body, so a length of 0 after the exception proves that neither the
  // count nor a definition was written first. With two blobs, index 2 is the first one out of
  // range.
  peer.session.BeginRequest();
  EXPECT_THROW(peer.session.WriteParamRecord(definitions, record, blobs), std::invalid_argument);
  EXPECT_EQ(peer.session.Request.BodyLength(), 0u);
}

// With 5 progress steps a transfer reports (0, 0), then each further 20
// percent or more, then 100; nothing while a ping is pending.
TEST(RemoteSessionFrames, ProgressIsReportedInSteps) {
  RemoteSessionPeer peer;
  std::vector<int32_t> sent, received;
  auto record = [](void* data, int32_t, int32_t percent) {
    static_cast<std::vector<int32_t>*>(data)->push_back(percent);
  };
  peer.session.SetProgressSteps(5);
  peer.session.SendProgressHook = {record, &sent};
  peer.session.ReceiveProgressHook = {record, &received};
  // ReadRequest is not used because this request is over 1 MiB and needs a larger frame limit and
  // a longer wait. The frame is received but not decoded, as only the transfer counts.
  auto serve = [&] {
    TFrameReceiveOptions options;
    options.TimeoutMs = 5000;
    options.MaxFrameLength = kDefaultMaxFrameLength;
    ASSERT_EQ(peer.in.Receive(peer.server, options), TFrameResult::kComplete);
    peer.out.Begin(0);
    peer.out.WriteU32(1);
    peer.SendReply();
  };
  // A send this large can block until the other end drains the stream, so the server must already
  // be reading on another thread.
  std::thread server(serve);
  peer.Request(REQUEST_PUTBLOB, std::vector<uint8_t>(1 << 20, 3));
  EXPECT_EQ(peer.session.SendAndReceive(), 0);
  server.join();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent.front(), 0);
  // The spacing check below leaves out the first pair and the last entry: the opening 0 may be
  // followed closely, and the final 100 comes however near the report before it was.
  EXPECT_EQ(sent.back(), 100);
  // The end is always reported, even when the rounded percentage reached
  // 100 a piece before.
  for (size_t i = 2; i + 1 < sent.size(); ++i) EXPECT_GE(sent[i] - sent[i - 1], 20) << i;
  // The reply is a few dozen bytes, too small for any step between start and end.
  EXPECT_EQ(received, (std::vector<int32_t>{0, 100}));

  sent.clear();
  received.clear();
  peer.session.PingPending = true;
  std::thread quiet_server(serve);
  // The finished request is still in the session, so it is sent again without another call of
  // Request; only PingPending differs from the first transfer.
  EXPECT_EQ(peer.session.SendAndReceive(), 0);
  quiet_server.join();
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(received.empty());
}

}  // namespace
}  // namespace engine
