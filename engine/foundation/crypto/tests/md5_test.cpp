/*
 * Checks the MD5 routines at three levels: the constant table, whole digests against the standard
 * suite, and the context as it goes through MD5Init, any number of MD5Update calls and MD5Final.
 * Digests are mostly compared as hex text, so that a failure prints something readable. The last
 * tests cover the two helpers beside the hash, SameMD5Digest and XorBuffers.
 */
#include "engine/foundation/crypto/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/crypto/cipher_constants.inc"

namespace engine {
namespace {

std::string Hex(const TMD5Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::vector<uint8_t> Pattern(size_t length) {
  std::vector<uint8_t> bytes(length);
  // Steps by 7 modulo 256: 3, 10, 17 and so on, reaching 255 at i = 36 and wrapping to 6 at i =
  // 37. As 7 is odd, no value repeats within 256 bytes, so a byte lost or moved by a wrong split
  // changes the message.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

TEST(MD5, SineTableIsDerivedCorrectly) {
  // The table starts at index 0 and the standard's numbering at 1. Entry 0 is 2^32 times |sin 1|,
  // cut to a whole number: 0.84147... gives 3,614,090,360, which is 0xd76aa478. Testing both ends
  // also catches a table shifted by one.
  EXPECT_EQ(cipher_constants::kMD5SineTable[0], 0xd76aa478u);   // T[1]
  EXPECT_EQ(cipher_constants::kMD5SineTable[1], 0xe8c7b756u);   // T[2]
  EXPECT_EQ(cipher_constants::kMD5SineTable[63], 0xeb86d391u);  // T[64]
}

TEST(MD5, StandardTestSuite) {
  struct Case {
    const char* text;
    const char* digest;
  };
  const Case kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    TMD5Digest digest;
    // Both forms of MD5String are run, the one that fills a digest and the one that returns it.
    MD5String(c.text, digest);
    EXPECT_EQ(Hex(digest), c.digest);
    EXPECT_EQ(Hex(MD5String(c.text)), c.digest);
  }
}

TEST(MD5, EngineSignatureDigest) {
  EXPECT_EQ(Hex(MD5String("KORVAT_SEQ")), "dd2bfd96d28a6680df8b9d11432d11ba");
}

TEST(MD5, TextIsTakenByteForByteWithoutTerminator) {
  // Bytes above 0x7F and embedded zeros are part of the text.
  const std::string text("\xE9t\xE9\0x", 5);
  TMD5Digest by_buffer, by_text;
  MD5Buffer(text.data(), text.size(), by_buffer);
  MD5String(text, by_text);
  EXPECT_EQ(by_text, by_buffer);
  // c_str() makes the view end at the embedded zero, so this hashes three bytes where the text has
  // five; equal digests would mean that the rest was ignored.
  EXPECT_NE(by_text, MD5String(std::string_view(text.c_str())));
}

// Messages whose length falls just before, on and after the points where the
// padding spills into another block, fed in two pieces at every split point
// and byte by byte, must digest the same as in one piece.
TEST(MD5, SplitUpdatesEqualOneShot) {
  // Padding takes at least 9 bytes, one marker and eight for the length. So 55 bytes fill one
  // block exactly (55 + 9 = 64) and 56 need a second; 119 and 120 are the same edge one block
  // later.
  for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> message = Pattern(length);
    TMD5Digest whole;
    MD5Buffer(message.data(), length, whole);

    // Both ends are included, so an update of zero bytes is tried before the data and after it.
    for (size_t split = 0; split <= length; ++split) {
      TMD5Context context;
      MD5Init(context);
      MD5Update(context, message.data(), split);
      MD5Update(context, message.data() + split, length - split);
      TMD5Digest pieces;
      MD5Final(pieces, context);
      ASSERT_EQ(Hex(pieces), Hex(whole)) << "split at " << split;
    }

    TMD5Context context;
    MD5Init(context);
    // Here the context has to gather every block from single bytes, and no whole block is ever
    // handed over directly.
    for (uint8_t byte : message) MD5Update(context, &byte, 1);
    TMD5Digest bytewise;
    MD5Final(bytewise, context);
    EXPECT_EQ(Hex(bytewise), Hex(whole));
  }
}

TEST(MD5, DifferentLengthsOfTheSameBytesDiffer) {
  // The length is part of the padding: a message and the same message with
  // trailing zeros must not collide.
  const std::vector<uint8_t> zeros(130, 0);
  std::vector<std::string> seen;
  for (size_t length = 0; length <= zeros.size(); ++length) {
    TMD5Digest digest;
    MD5Buffer(zeros.data(), length, digest);
    seen.push_back(Hex(digest));
  }
  // Sorting brings equal digests next to each other, so adjacent_find sees a match between any two
  // of the 131 lengths.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

TEST(MD5, InitAndFinalLeaveNoResidue) {
  TMD5Context context;
  // Fills the context with garbage first, so that a field MD5Init forgot would show.
  std::memset(&context, 0xA5, sizeof context);
  MD5Init(context);
  EXPECT_EQ(context.state[0], 0x67452301u);
  EXPECT_EQ(context.state[3], 0x10325476u);
  EXPECT_EQ(context.count[0], 0u);
  EXPECT_EQ(context.count[1], 0u);
  for (uint8_t b : context.buffer) ASSERT_EQ(b, 0);

  MD5Update(context, "secret password", 15);
  // The count is kept in bits, not bytes: 15 characters give 120.
  EXPECT_EQ(context.count[0], 15u * 8);
  TMD5Digest digest;
  MD5Final(digest, context);
  // Looks at the raw memory instead of the fields, so nothing of the message or the state may
  // remain anywhere in the context after MD5Final.
  const auto* raw = reinterpret_cast<const uint8_t*>(&context);
  for (size_t i = 0; i < sizeof context; ++i) ASSERT_EQ(raw[i], 0) << "byte " << i;
}

TEST(MD5, SameDigestComparesEveryByte) {
  const TMD5Digest base = MD5String("abc");
  EXPECT_TRUE(SameMD5Digest(base, MD5String("abc")));
  for (size_t i = 0; i < base.size(); ++i) {
    TMD5Digest other = base;
    // Changes the lowest bit of one byte at a time, the smallest difference there is.
    other[i] ^= 0x01;
    EXPECT_FALSE(SameMD5Digest(base, other)) << "byte " << i;
  }
}

TEST(MD5, XorBuffersIntoEitherOperand) {
  const uint8_t a[5] = {0x00, 0xFF, 0x0F, 0xAA, 0x12};
  const uint8_t b[5] = {0xFF, 0xFF, 0xF0, 0x55, 0x34};
  const uint8_t expected[5] = {0xFF, 0x00, 0xFF, 0xFF, 0x26};

  uint8_t out[6] = {0, 0, 0, 0, 0, 0x77};
  XorBuffers(a, b, out, 5);
  EXPECT_EQ(0, std::memcmp(out, expected, 5));
  EXPECT_EQ(out[5], 0x77);  // nothing written past count

  uint8_t in_a[5], in_b[5];
  std::memcpy(in_a, a, 5);
  std::memcpy(in_b, b, 5);
  // The output may be the same buffer as the first operand, and in the next call as the second;
  // each byte must be read before it is overwritten.
  XorBuffers(in_a, b, in_a, 5);
  XorBuffers(a, in_b, in_b, 5);
  EXPECT_EQ(0, std::memcmp(in_a, expected, 5));
  EXPECT_EQ(0, std::memcmp(in_b, expected, 5));
}

}  // namespace
}  // namespace engine
