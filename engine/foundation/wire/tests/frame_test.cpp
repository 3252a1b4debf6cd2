/*
 * Builds frames through TFrame, loads and decodes them again, and compares bytes, sizes, header
 * fields and error codes at each stage. A sender goes Begin, Write calls, Finish; a receiver goes
 * Load, Decode, then typed reads in the order of the writes. The tests rely on fixed offsets: a
 * 16-byte signature digest, the total length at 16, the compression byte at 20, the body length at
 * 23 and the body from 27. Load and Decode report a bad frame by their result, while a failed
 * inflation or a read that does not fit raises an engine error. An empty key span stands for a
 * frame that is not enciphered.
 */
#include "engine/foundation/wire/frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/byte_order.h"

namespace engine {
namespace {

using Bytes = std::vector<uint8_t>;

// The code an engine error raised by `action` carries; 0 when none.
template <typename Action>
TEngineErrorCode RaisedCode(Action&& action) {
  // Just engine errors are turned into a code; another exception type passes through and fails the
  // test instead of looking like a refusal.
  try {
    action();
  } catch (const EDUVEZEEngineError& error) {
    return error.ErrorCode;
  }
  return 0;
}

// One engine and one key serve as both ends of the exchange, so a frame enciphered here can be
// deciphered in the same test.
struct FrameFixture : ::testing::Test {
  TDataEngine engine;
  Bytes key;
  FrameFixture() { engine.CryptoInit(MD5String("quintarbolm"), key); }

  // A finished frame of one parameter of `size` bytes.
  Bytes Finished(size_t size, uint8_t session_level, int64_t peer, bool enciphered, uint16_t code = 7) {
    // The frame is local to this call, so its bytes are copied out before it is destroyed.
    TFrame frame(engine);
    frame.Begin(code);
    Bytes body(size, 'x');
    frame.WriteParam(body);
    frame.Finish(session_level, peer, enciphered ? std::span<uint8_t>(key) : std::span<uint8_t>());
    return Bytes(frame.Bytes().begin(), frame.Bytes().end());
  }
};

// Expected totals are 27 header bytes plus the body, rounded up to a multiple of 8: body 5 gives
// 32, body 6 gives 33 and so 40. Enciphered, 4 more bytes must stay free at the end: body 9 gives
// 27 + 9 + 4 = 40, body 10 gives 41 and so 48.
TEST_F(FrameFixture, LengthsAndCompressionBytes) {
  // Body = 4-byte length + the parameter.
  struct Case {
    size_t body;
    bool enciphered;
    uint32_t total;
  };
  for (const Case& c : {Case{5, false, 32}, Case{6, false, 40}, Case{13, false, 40}, Case{14, false, 48},
                        Case{5, true, 40}, Case{9, true, 40}, Case{10, true, 48}, Case{14, true, 48}}) {
    // The 4 taken off is the length WriteParam puts before the parameter, so that c.body is the
    // whole body.
    const Bytes frame = Finished(c.body - 4, 0, kWireVersion, c.enciphered);
    EXPECT_EQ(frame.size(), c.total) << c.body << (c.enciphered ? " enciphered" : "");
    EXPECT_EQ(platform::LoadLE32(frame.data() + 16), c.total);
    EXPECT_EQ(FrameTotalLength(c.body, c.enciphered), c.total);
    // The body length at 23 lies in the enciphered range, which starts at 20, so it can be
    // compared directly just in a plain frame. The total at 16 is readable in both.
    if (!c.enciphered) {
      EXPECT_EQ(platform::LoadLE32(frame.data() + 23), c.body);
    }
  }

  // The tens digit of the byte is the session's level and the ones digit the level used for this
  // body; a value below 10 gives the session level by itself.
  struct LevelCase {
    uint8_t session;
    int64_t peer;
    size_t body;
    uint8_t byte;
  };
  // Peers 41100 and 42500 get level 0 up to a body of 16, level 1 up to 1024 and the session's
  // level above that: session 6 gives 60, 61 and 6. Peer 41000 gets the session's level whatever
  // the size. Session 1 with body 17 uses level 1 anyway, so the byte is 1 and not 11.
  for (const LevelCase& c : {LevelCase{6, 41100, 16, 60}, LevelCase{6, 41100, 17, 61},
                             LevelCase{6, 42500, 1024, 61}, LevelCase{6, 42500, 1025, 6},
                             LevelCase{6, 41000, 16, 6}, LevelCase{6, 41000, 5000, 6}, LevelCase{1, 42500, 17, 1},
                             LevelCase{0, 42500, 5000, 0}, LevelCase{9, 42500, 100, 91}}) {
    const Bytes frame = Finished(c.body - 4, c.session, c.peer, false);
    EXPECT_EQ(frame[20], c.byte) << int(c.session) << " " << c.peer << " " << c.body;
    uint8_t level = 0, session = 0;
    ASSERT_TRUE(DecodeCompressionByte(frame[20], level, session));
    EXPECT_EQ(session, c.session);
    // A compressed body is carried at its compressed length.
    if (level == 0) {
      EXPECT_EQ(platform::LoadLE32(frame.data() + 23), c.body);
    }
  }
  uint8_t level = 0, session = 0;
  // 99 is the largest byte that decodes; 100 would need a session level of 10.
  EXPECT_TRUE(DecodeCompressionByte(99, level, session));
  EXPECT_EQ(level, 9);
  EXPECT_EQ(session, 9);
  EXPECT_FALSE(DecodeCompressionByte(100, level, session));
}

// Bytes 0-19 stay plain, whole blocks from 20 are enciphered, the last 4
// bytes stay plain; a body that would reach into them gets 8 more bytes of
// padding, so no body byte ever travels in clear.
TEST_F(FrameFixture, EncipheredRangeAndItsPadding) {
  // A body of 6 bytes comes to 40 both plain (33 rounded up) and enciphered (37 rounded up), so
  // the two frames can be compared byte by byte.
  const Bytes plain = Finished(2, 0, kWireVersion, false);
  const Bytes sealed = Finished(2, 0, kWireVersion, true);
  ASSERT_EQ(sealed.size(), 40u);
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 20, sealed.begin()));
  EXPECT_TRUE(std::equal(plain.begin() + 36, plain.end(), sealed.begin() + 36));
  EXPECT_FALSE(std::equal(plain.begin() + 20, plain.begin() + 36, sealed.begin() + 20));

  // Forty consecutive sizes cover each remainder modulo 8, including those where the extra padding
  // is needed.
  for (size_t size = 0; size < 40; ++size) {
    const Bytes frame = Finished(size, 0, kWireVersion, true);
    const size_t used = 27 + 4 + size;
    EXPECT_LE(used, frame.size() - 4) << size;
    for (size_t i = frame.size() - 4; i < frame.size(); ++i) EXPECT_EQ(frame[i], 0) << size;
    TFrame back(engine);
    ASSERT_EQ(back.Load(frame, kMaxFrameBeforeLogin), TFrameResult::kComplete);
    ASSERT_TRUE(back.Decode(key, kMaxFrameBeforeLogin));
    Bytes body;
    back.ReadBytes(body, 100);
    EXPECT_EQ(body, Bytes(size, 'x'));
  }
}

TEST_F(FrameFixture, SignatureDigests) {
  const Bytes frame = Finished(3, 0, kWireVersion, false);
  // Changes the signature of the shared engine, so it affects later writes and loads alike;
  // `frame` keeps the digest it was written with.
  engine.SetEngineSignature("OTHER_SIGN");
  // Written under the default signature: still accepted.
  TFrame back(engine);
  EXPECT_EQ(back.Load(frame, kMaxFrameBeforeLogin), TFrameResult::kComplete);
  const Bytes own = Finished(3, 0, kWireVersion, false);
  EXPECT_EQ(back.Load(own, kMaxFrameBeforeLogin), TFrameResult::kComplete);
  Bytes foreign = frame;
  const TMD5Digest other = MD5String("SOMEONE");
  // The digest fills the first 16 bytes; the rest of the frame stays valid, so the signature alone
  // causes the refusal.
  std::memcpy(foreign.data(), other.data(), 16);
  EXPECT_EQ(back.Load(foreign, kMaxFrameBeforeLogin), TFrameResult::kBad);
}

// Every typed reader refuses what does not fit with 15002, copying nothing
// and leaving the position where it was.
TEST_F(FrameFixture, ReadersAreTypedAndBounded) {
  TFrame frame(engine);
  frame.Begin(0);
  frame.WriteParam(nullptr, 0);
  frame.WriteU16(0x1234);
  frame.WriteParam(std::string(256, 'n').data(), 256);
  frame.WriteU32(5);  // a count the rest of the frame cannot hold
  frame.Finish(0, kWireVersion, {});
  Bytes bytes(frame.Bytes().begin(), frame.Bytes().end());
  TFrame back(engine);
  ASSERT_EQ(back.Load(bytes, kMaxFrameBeforeLogin), TFrameResult::kComplete);
  ASSERT_TRUE(back.Decode({}, kMaxFrameBeforeLogin));

  EXPECT_EQ(back.ReadString(), "");
  // The next parameter is 2 bytes long. Readers for 4, 1 and 1 bytes must all refuse it and leave
  // the position here, or the ReadU16 below would not find it.
  const uint32_t at_u16 = back.Position();
  uint8_t sink[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(RaisedCode([&] { back.ReadU32(); }), DUVEZE_UNCOMPRESS);
  EXPECT_EQ(RaisedCode([&] { back.ReadU8(); }), DUVEZE_UNCOMPRESS);
  EXPECT_EQ(RaisedCode([&] { back.ReadParam({sink, 1}); }), DUVEZE_UNCOMPRESS);
  EXPECT_EQ(sink[0], 1);
  EXPECT_EQ(back.Position(), at_u16);
  EXPECT_EQ(back.ReadU16(), 0x1234);

  // The limit passed to ReadBytes is inclusive: 255 refuses the 256-byte parameter and 256 takes
  // it.
  const uint32_t at_long = back.Position();
  Bytes bytes_out{9};
  EXPECT_EQ(RaisedCode([&] { back.ReadString(); }), DUVEZE_UNCOMPRESS);
  EXPECT_EQ(RaisedCode([&] { back.ReadBytes(bytes_out, 255); }), DUVEZE_UNCOMPRESS);
  EXPECT_EQ(bytes_out, Bytes{9});
  EXPECT_EQ(back.Position(), at_long);
  back.ReadBytes(bytes_out, 256);
  EXPECT_EQ(bytes_out.size(), 256u);

  const uint32_t at_count = back.Position();
  // Nothing follows the count of 5 in the body. The refusal must not consume it, which the ReadU32
  // below shows by still returning 5.
  EXPECT_EQ(RaisedCode([&] { back.ReadCount(4); }), DUVEZE_UNCOMPRESS);
  EXPECT_EQ(back.Position(), at_count);
  EXPECT_EQ(back.ReadU32(), 5u);
  // Past the end, and a length that runs past it.
  EXPECT_EQ(RaisedCode([&] { back.ReadU8(); }), DUVEZE_UNCOMPRESS);
  Bytes overlong = Finished(2, 0, kWireVersion, false);
  // Offset 27 holds the parameter's length. Claiming 3 needs 4 + 3 = 7 bytes of a 6-byte body; the
  // padding up to 40 would supply the missing byte, so the bound has to be the body and not the
  // frame.
  platform::StoreLE32(overlong.data() + 27, 3);
  ASSERT_EQ(back.Load(overlong, kMaxFrameBeforeLogin), TFrameResult::kComplete);
  ASSERT_TRUE(back.Decode({}, kMaxFrameBeforeLogin));
  EXPECT_EQ(RaisedCode([&] { back.ReadParam({sink, 8}); }), DUVEZE_UNCOMPRESS);
  EXPECT_EQ(back.Position(), 27u);
}

// Frames a receiver must refuse, each from a good one with one field broken.
TEST_F(FrameFixture, BadFramesAreRefused) {
  const Bytes good = Finished(100, 0, kWireVersion, false);
  ASSERT_EQ(good.size(), 136u);
  // Works on a copy, so each case differs from `good` by its own change alone.
  auto with = [&](auto change) {
    Bytes bytes = good;
    change(bytes);
    return bytes;
  };
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Where the total field is changed the buffer is resized to match, so that a single rule is
  // broken: 24 is less than the 27-byte header, and 72 KiB is a multiple of 8 but over the limit.
  // The prefix case leaves 19 bytes, one short of the end of the total field.
  const Case unloadable[] = {
      {"total below the header", with([](Bytes& b) { platform::StoreLE32(b.data() + 16, 24); b.resize(24); })},
      {"total not a multiple of 8", with([](Bytes& b) { platform::StoreLE32(b.data() + 16, 135); b.resize(135); })},
      {"total over the limit", with([](Bytes& b) { platform::StoreLE32(b.data() + 16, 72 << 10); b.resize(72 << 10); })},
      {"cut short", with([](Bytes& b) { b.resize(128); })},
      {"too short for the prefix", with([](Bytes& b) { b.resize(19); })},
  };
  TFrame frame(engine);
  for (const Case& c : unloadable) EXPECT_EQ(frame.Load(c.bytes, kMaxFrameBeforeLogin), TFrameResult::kBad) << c.what;

  // These pass Load because digest and total are intact; Decode has to find the fault. A body of
  // 110 would end at 27 + 110 = 137, one byte past the 136 of the frame.
  const Case undecodable[] = {
      {"body longer than the frame", with([](Bytes& b) { platform::StoreLE32(b.data() + 23, 110); })},
      {"session level above 9", with([](Bytes& b) { b[20] = 100; })},
  };
  for (const Case& c : undecodable) {
    ASSERT_EQ(frame.Load(c.bytes, kMaxFrameBeforeLogin), TFrameResult::kComplete) << c.what;
    EXPECT_FALSE(frame.Decode({}, kMaxFrameBeforeLogin)) << c.what;
  }

  // A body that inflates past the limit, and one that does not inflate.
  TFrame bomb(engine);
  // One MiB of zeros compresses to a frame small enough for Load, so just the inflated size can
  // give it away.
  bomb.Begin(0);
  bomb.WriteParam(Bytes(1 << 20));
  bomb.Finish(9, kWireVersion, {});
  Bytes bomb_bytes(bomb.Bytes().begin(), bomb.Bytes().end());
  ASSERT_LT(bomb_bytes.size(), kMaxFrameBeforeLogin);
  ASSERT_EQ(frame.Load(bomb_bytes, kMaxFrameBeforeLogin), TFrameResult::kComplete);
  EXPECT_EQ(RaisedCode([&] { frame.Decode({}, kMaxFrameBeforeLogin); }), DUVEZE_UNCOMPRESS);
  ASSERT_EQ(frame.Load(bomb_bytes, kMaxFrameBeforeLogin), TFrameResult::kComplete);
  // The limit counts header and length too: 27 + 4 + 1 MiB is exactly (1 << 20) + 31, the smallest
  // limit that admits this body.
  EXPECT_TRUE(frame.Decode({}, (1 << 20) + 31));

  // Byte 40 lies past the header, inside the compressed data.
  bomb_bytes[40] ^= 0xFF;
  ASSERT_EQ(frame.Load(bomb_bytes, kMaxFrameBeforeLogin), TFrameResult::kComplete);
  EXPECT_EQ(RaisedCode([&] { frame.Decode({}, kDefaultMaxFrameLength); }), DUVEZE_UNCOMPRESS);
}

// Random bodies, levels, keys and peer versions: what is written is read.
TEST_F(FrameFixture, RoundTripsWhateverTheSettings) {
  // A fixed seed repeats the same 300 rounds on each run, so a reported round number can be
  // reproduced.
  std::mt19937 random(11);
  // Both frames are reused for all rounds, so anything left over from a longer or enciphered frame
  // would show in the next one.
  TFrame out(engine);
  TFrame in(engine);
  const int64_t peers[] = {40800, 41000, 41100, 42500};
  for (int round = 0; round < 300; ++round) {
    const uint8_t session = static_cast<uint8_t>(random() % 10);
    const int64_t peer = peers[random() % 4];
    const bool enciphered = random() % 2 == 0;
    const uint16_t code = static_cast<uint16_t>(random());
    std::vector<Bytes> params(random() % 6);
    const size_t scale = random() % 4 == 0 ? 100000 : 300;
    out.Begin(code);
    for (Bytes& param : params) {
      param.resize(random() % scale);
      // A small alphabet gives compressible bytes and a large one nearly incompressible ones; 1
      // gives all zeros.
      const uint8_t alphabet = static_cast<uint8_t>(1 + random() % 255);
      for (auto& byte : param) byte = static_cast<uint8_t>(random() % alphabet);
      out.WriteParam(param);
    }
    out.Finish(session, peer, enciphered ? std::span<uint8_t>(key) : std::span<uint8_t>());
    ASSERT_EQ(out.Bytes().size() % 8, 0u);
    ASSERT_EQ(in.Load(out.Bytes(), kDefaultMaxFrameLength), TFrameResult::kComplete);
    // 99 is no valid level, so a Decode that leaves it unset fails the comparison.
    uint8_t sender_level = 99;
    ASSERT_TRUE(in.Decode(enciphered ? std::span<uint8_t>(key) : std::span<uint8_t>(), kDefaultMaxFrameLength,
                          &sender_level));
    EXPECT_EQ(sender_level, session);
    EXPECT_EQ(in.Code(), code);
    size_t body = 0;
    for (const Bytes& param : params) body += 4 + param.size();
    // After Decode the header describes the inflated body: the total is 27 plus the body, without
    // padding.
    EXPECT_EQ(in.Header().BodyLength, body);
    EXPECT_EQ(in.Header().TotalLength, 27 + body);
    for (const Bytes& param : params) {
      Bytes read;
      in.ReadBytes(read, param.size());
      ASSERT_EQ(read, param) << "round " << round;
    }
    EXPECT_EQ(in.Remaining(), 0u);
  }
}

TEST_F(FrameFixture, ErrorRepliesCarryTheirContext) {
  TFrame reply(engine);
  // One peer from before kVersionErrorPosition and one that knows it; the older one gets no line
  // or column, and both replies must be read to their last byte.
  for (int64_t peer : {int64_t{40800}, kWireVersion}) {
    try {
      engine.RaiseError(DUVEZE_KEYVIOL, {.RemoteName = "server", .TableName = "C:\\DB\\Customer.DAT",
                                         .IndexName = "ByName", .Line = 3, .Column = 9});
    } catch (...) {
      // Has to run inside the handler, since std::current_exception is null outside one.
      reply.BeginErrorReply(std::current_exception(), peer, ".dat");
    }
    reply.Finish(0, peer, {});
    TFrame back(engine);
    ASSERT_EQ(back.Load(reply.Bytes(), kMaxFrameBeforeLogin), TFrameResult::kComplete);
    ASSERT_TRUE(back.Decode({}, kMaxFrameBeforeLogin));
    EXPECT_EQ(back.Code(), DUVEZE_KEYVIOL);
    const TEngineErrorContext context = back.ReadErrorContext(peer);
    // The directory and the extension are dropped, and ".DAT" matches ".dat" whatever the case.
    EXPECT_EQ(context.TableName, "Customer");
    EXPECT_EQ(context.IndexName, "ByName");
    EXPECT_EQ(context.Line, peer >= kVersionErrorPosition ? 3 : 0);
    EXPECT_EQ(context.Column, peer >= kVersionErrorPosition ? 9 : 0);
    EXPECT_EQ(back.Remaining(), 0u);
  }

  // An exception that is not an engine error travels under kReplyUnknownError with its what() text
  // as the message.
  reply.BeginErrorReply(std::make_exception_ptr(std::runtime_error("disk on fire")), kWireVersion, ".dat");
  reply.Finish(0, kWireVersion, {});
  TFrame back(engine);
  ASSERT_EQ(back.Load(reply.Bytes(), kMaxFrameBeforeLogin), TFrameResult::kComplete);
  ASSERT_TRUE(back.Decode({}, kMaxFrameBeforeLogin));
  EXPECT_EQ(back.Code(), kReplyUnknownError);
  EXPECT_EQ(back.ReadErrorContext(kWireVersion).Message, "disk on fire");

  EXPECT_EQ(ReducedTableName("/srv/db/orders.dat", ".dat"), "orders");
  EXPECT_EQ(ReducedTableName("orders.idx", ".dat"), "orders.idx");
}

TEST(FrameCallbacks, OnlyKindsTwoFourAndFiveAreOneWay) {
  for (uint16_t kind = 0; kind < 12; ++kind) {
    // Kinds above 8, here 9 to 11, count as one-way as well.
    const bool one_way = kind == ckProgress || kind == ckSteppedProgress || kind == ckLogMessage || kind > 8;
    EXPECT_EQ(CallbackWaitsForAnswer(kind), !one_way) << kind;
  }
}

}  // namespace
}  // namespace engine
