/*
 * Checks CompressBuf, DecompressBuf and TDeflater from three sides: against fixed streams made by
 * another program, against their own round trips, and against zlib's one-shot compress2. The
 * inputs come from fixed rules or fixed seeds, so each run sees the same bytes and a failure can
 * be repeated. Failing calls go through ErrorOf, which turns the exception into its text so that
 * the exact wording can be compared. Output buffers are often filled beforehand, to show that
 * earlier contents do not survive a call.
 */
#include "engine/foundation/crypto/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {
namespace {

using Bytes = std::vector<uint8_t>;

// `count` words separated by spaces, picked by a fixed quadratic rule: text
// with repeats at varying distances, so that deflate levels differ.
Bytes Words(int count) {
  static const char* const kWords[] = {"agent",    "record",   "repository", "TolmData",
                                       "checksum", "computer", "console",    "faulty"};
  std::string text;
  for (int i = 0; i < count; ++i) {
    // The square and the product alone repeat every 8 words; i / 7 shifts the pick by one more
    // after each seventh word, so the whole pattern repeats only after 56. Words(3) picks 0, then
    // 1 + 3 = 4, then 4 + 6 = 10 % 8 = 2, which gives "agent checksum repository " with the
    // trailing space.
    text += kWords[(i * i + 3 * i + i / 7) % 8];
    text += ' ';
  }
  return Bytes(text.begin(), text.end());
}

// The C++ standard fixes the output of mt19937, so the same salt gives the same bytes with every
// library. Only the low 8 bits of each 32-bit number are kept.
Bytes RandomBytes(size_t size, uint32_t salt) {
  std::mt19937 random(salt);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The error text a call throws, or "" when it returns.
template <typename Call>
std::string ErrorOf(Call call) {
  // Only runtime_error is turned into text. An exception of another type leaves this function and
  // fails the test that made the call, so a wrong exception type cannot pass for a wrong message.
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// zlib.compress(Words(n), level) from Python's zlib 1.2.13.
const Bytes kStoredThreeWords = {
    0x78, 0x01, 0x01, 0x1a, 0x00, 0xe5, 0xff, 0x61, 0x67, 0x65, 0x6e, 0x74, 0x20, 0x63, 0x68, 0x65,
    0x63, 0x6b, 0x73, 0x75, 0x6d, 0x20, 0x72, 0x65, 0x70, 0x6f, 0x73, 0x69, 0x74, 0x6f, 0x72, 0x79,
    0x20, 0x88, 0x35, 0x0a, 0x23,
};
const Bytes kLevel1Words150 = {
    0x78, 0x01, 0xed, 0x53, 0xdb, 0x0d, 0x80, 0x20, 0x0c, 0x5c, 0xa5, 0xc3, 0x38, 0x82, 0x0b, 0x34,
    0xb5, 0x3e, 0x22, 0x58, 0x03, 0xe5, 0xc3, 0xed, 0xd5, 0xd0, 0x14, 0x67, 0x30, 0xfc, 0xc0, 0x85,
    0xbb, 0xdc, 0x95, 0x16, 0x70, 0xe1, 0x43, 0x81, 0x56, 0xa6, 0x3d, 0x97, 0x08, 0x89, 0x4f, 0xc9,
    0x9b, 0x4a, 0xba, 0xbe, 0xd0, 0x69, 0xac, 0x6a, 0x39, 0xb2, 0x04, 0x86, 0x19, 0x4b, 0xd0, 0x57,
    0x48, 0x92, 0x26, 0x20, 0x89, 0x67, 0x51, 0x4e, 0x30, 0x4a, 0x88, 0x03, 0x2a, 0x36, 0xe0, 0x94,
    0x49, 0xab, 0x4d, 0x5d, 0x3f, 0x89, 0x64, 0xbe, 0x1e, 0xd7, 0x80, 0x31, 0x6e, 0x6d, 0x46, 0xb6,
    0xf9, 0xb1, 0x55, 0xe4, 0x79, 0x0e, 0xac, 0xf0, 0x7e, 0xcd, 0x67, 0xb0, 0xde, 0xd5, 0x3e, 0xcd,
    0xfe, 0x68, 0x5b, 0x07, 0xfe, 0xf4, 0x37, 0x6f, 0xe9, 0x05, 0xd9, 0x71,
};
// RejectsBadStreamsAndReleasesTheOutput also cuts and alters this stream, so the cut positions
// there must be looked at again if these bytes change.
const Bytes kLevel6Words150 = {
    0x78, 0x9c, 0xed, 0x4f, 0xdb, 0x0d, 0x80, 0x20, 0x0c, 0x5c, 0x85, 0x61, 0x1c, 0xc1, 0x05, 0x1a,
    0xac, 0x8f, 0x08, 0x96, 0x94, 0xf2, 0xe1, 0xf6, 0x6a, 0x68, 0x0a, 0x3b, 0xc8, 0x4f, 0x7b, 0xe9,
    0x5d, 0xee, 0x7a, 0xb0, 0xe1, 0x25, 0xce, 0xef, 0xe8, 0xcf, 0x5c, 0xa2, 0x63, 0x4c, 0x94, 0x0f,
    0x21, 0xbe, 0x7b, 0x68, 0x34, 0x54, 0x35, 0x5d, 0x99, 0x02, 0xba, 0x15, 0x4a, 0x90, 0x4f, 0xe8,
    0x89, 0x97, 0xf7, 0x1a, 0x53, 0x11, 0x64, 0x37, 0x53, 0x88, 0x13, 0x08, 0x34, 0x60, 0x94, 0x4a,
    0xab, 0x4d, 0x9d, 0x7d, 0x8c, 0xfa, 0x5a, 0x5c, 0x03, 0xca, 0x98, 0xa3, 0x1a, 0xe9, 0xb2, 0xb3,
    0x7e, 0x64, 0x79, 0x06, 0x60, 0xd4, 0x1c, 0x35, 0x47, 0xcd, 0xbf, 0xd4, 0x7c, 0x00, 0xe9, 0x05,
    0xd9, 0x71,
};
// "dictionary words dictionary words" compressed against the preset
// dictionary "dictionary words" (the header's FDICT bit is set).
const Bytes kNeedsDictionary = {
    0x78, 0xbb, 0x37, 0x6a, 0x06, 0x86, 0x4b, 0x41, 0xe3, 0x2b, 0xa0, 0x0b, 0x00, 0x00, 0xdf, 0xca, 0x0d, 0x2b,
};

// The equality holds only while the linked zlib makes the same matching choices as the one that
// produced the constants; another deflate implementation may write different bytes that are just
// as valid.
TEST(Compression, MatchesPythonZlibByteForByte) {
  const struct {
    uint8_t level;
    int words;
    const Bytes& expected;
  } cases[] = {
      {0, 3, kStoredThreeWords},
      {1, 150, kLevel1Words150},
      {6, 150, kLevel6Words150},
  };
  for (const auto& c : cases) {
    // The cast to int makes the level print as a number; a uint8_t would be streamed as a
    // character.
    SCOPED_TRACE(testing::Message() << "level " << int(c.level));
    const Bytes input = Words(c.words);
    Bytes compressed;
    CompressBuf(input, c.level, compressed);
    EXPECT_EQ(compressed, c.expected);
    Bytes expanded;
    // Expands the fixed stream, not the one just made, so that a fault shared by both directions
    // cannot cancel itself out.
    DecompressBuf(c.expected, expanded);
    EXPECT_EQ(expanded, input);
  }
}

TEST(Compression, RoundTripsAtEveryLevel) {
  // Empty and tiny inputs, an incompressible piece of a file copy's size and
  // a megabyte of one byte value, whose expansion outgrows the first output
  // block many times over.
  const Bytes inputs[] = {{}, {0x42}, Words(2), RandomBytes(65528, 7), Bytes(1 << 20, 0x5A)};
  for (uint8_t level = 0; level <= 9; ++level) {
    for (const Bytes& input : inputs) {
      SCOPED_TRACE(testing::Message() << "level " << int(level) << ", " << input.size() << " bytes");
      Bytes compressed = {1, 2, 3};  // earlier contents are replaced
      CompressBuf(input, level, compressed);
      // Five stale bytes stand in the output, so an empty result also proves that the old size is
      // dropped.
      Bytes expanded(5, 0xEE);
      DecompressBuf(compressed, expanded);
      EXPECT_EQ(expanded, input);
    }
  }
}

TEST(Compression, RejectsBadStreamsAndReleasesTheOutput) {
  Bytes bomb;  // 4 MiB of zeros in about 4 KiB
  CompressBuf(Bytes(4 << 20, 0), 9, bomb);
  Bytes bad_checksum = kLevel6Words150;
  // Flipping one bit of the last byte leaves the compressed data whole: everything expands, and
  // only the comparison with the trailing checksum fails.
  bad_checksum.back() ^= 1;

  // Each row damages the input in one way and names the zlib error that must come out. The plain
  // text fails in the two-byte header, which must be a multiple of 31 when read as a big-endian
  // number: 'p' and 'l' give 0x706C = 28,780, which is 12 too many. Empty and cut inputs leave
  // inflate without bytes to go on with, which is a buffer error and not a data error.
  const struct {
    const char* name;
    Bytes input;
    // The bound passed to DecompressBuf. Only the last row sets it below what the stream expands
    // to, 1 MiB against 4 MiB.
    size_t max_output;
    const char* error;
  } cases[] = {
      {"not a zlib stream", Bytes{'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't'}, kMaxDecompressedBytes,
       "Decompression error: data error"},
      {"empty input", {}, kMaxDecompressedBytes, "Decompression error: buffer error"},
      {"cut inside the data", Bytes(kLevel6Words150.begin(), kLevel6Words150.begin() + 60), kMaxDecompressedBytes,
       "Decompression error: buffer error"},
      {"cut inside the checksum", Bytes(kLevel6Words150.begin(), kLevel6Words150.end() - 2), kMaxDecompressedBytes,
       "Decompression error: buffer error"},
      {"checksum wrong", bad_checksum, kMaxDecompressedBytes, "Decompression error: data error"},
      {"preset dictionary", kNeedsDictionary, kMaxDecompressedBytes, "Decompression error: need dictionary"},
      {"expands past the bound", bomb, 1 << 20, "Decompression error: buffer error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes output(300, 0xEE);
    EXPECT_EQ(ErrorOf([&] { DecompressBuf(c.input, output, c.max_output); }), c.error);
    EXPECT_TRUE(output.empty());
    // Checking for emptiness alone would also pass after clear(), which keeps the memory; zero
    // capacity shows that the block itself was given back.
    EXPECT_EQ(output.capacity(), 0u);
  }
}

TEST(Compression, BoundAdmitsAStreamOfExactlyThatSize) {
  const Bytes input = RandomBytes(5000, 11);
  Bytes compressed;
  CompressBuf(input, 6, compressed);
  Bytes output;
  DecompressBuf(compressed, output, input.size());
  EXPECT_EQ(output, input);
  // One byte less than the data must fail: 5,000 is accepted above and 4,999 is refused here, so
  // the bound is inclusive.
  EXPECT_EQ(ErrorOf([&] { DecompressBuf(compressed, output, input.size() - 1); }),
            "Decompression error: buffer error");
}

TEST(Compression, LevelOutsideZeroToNineIsAStreamError) {
  // The ten bytes put in beforehand must be gone after the failure, as with a failed
  // decompression.
  Bytes output(10, 1);
  EXPECT_EQ(ErrorOf([&] { CompressBuf(Words(3), 10, output); }), "Compression error: stream error");
  EXPECT_TRUE(output.empty());
}

TEST(Compression, CheckResultPassesNonNegativeResultsAndNamesNegativeOnes) {
  // These are Z_OK, Z_STREAM_END and Z_NEED_DICT. The last one passes here as well, so the "need
  // dictionary" error that DecompressBuf gives for a preset dictionary has to be raised apart from
  // this check.
  for (int result : {0, 1, 2}) {
    EXPECT_EQ(CheckCompressResult(result), result);
    EXPECT_EQ(CheckDecompressResult(result), result);
  }
  EXPECT_EQ(ErrorOf([] { CheckCompressResult(-5); }), "Compression error: buffer error");
  EXPECT_EQ(ErrorOf([] { CheckDecompressResult(-3); }), "Decompression error: data error");
  EXPECT_EQ(ErrorOf([] { CheckDecompressResult(-4); }), "Decompression error: insufficient memory");
}

TEST(Compression, FirstOutputBlockSizes) {
  EXPECT_EQ(CompressBufInitialSize(1000), 1280u);  // 1,112 rounded up to a whole 256
  EXPECT_EQ(CompressBufInitialSize(0), 256u);
  // Unlike the compression size, nothing is added before rounding: 1,000 becomes 4 * 256 = 1,024,
  // and a size that is already a multiple of 256 stays as it is.
  EXPECT_EQ(DecompressBufInitialSize(1000), 1024u);
  EXPECT_EQ(DecompressBufInitialSize(1024), 1024u);
  EXPECT_EQ(DecompressBufInitialSize(0), 256u);
}

// The stream kept by each thread is reset between buffers; a level change
// from one buffer to the next (the remote frames switch between level 1 and
// the session's level), a failed call and a bad level in between must leave
// no trace in the bytes: each output is zlib's own one-shot compression.
TEST(Compression, AKeptStreamGivesTheBytesOfAFreshOne) {
  std::mt19937 random(7);
  // Declared outside both loops, so that one stream lives through all 30 buffers and the failed
  // calls between the rounds.
  TDeflater deflater;
  // The list holds a repeated level, steps up and down, and moves into and out of level 0. It
  // starts and ends with 6, so in the later rounds a level 6 buffer follows the failed call with
  // no other level in between.
  const uint8_t levels[] = {6, 1, 1, 9, 0, 6, 3, 0, 1, 6};
  for (int round = 0; round < 3; ++round) {
    for (uint8_t level : levels) {
      std::vector<uint8_t> input(random() % 70000);
      // Sixteen different letters, 'a' to 'p', leave the data compressible, so that the levels
      // have something to work on.
      for (auto& byte : input) byte = static_cast<uint8_t>(random() % 16 + 'a');
      std::vector<uint8_t> kept;
      deflater.Compress(input, level, kept);
      std::vector<uint8_t> shared;
      CompressBuf(input, level, shared);
      // compress2 takes the room available in length and writes back the size used, which is why
      // fresh is cut to it afterwards.
      uLongf length = compressBound(input.size());
      std::vector<uint8_t> fresh(length);
      ASSERT_EQ(compress2(fresh.data(), &length, input.data(), input.size(), level), Z_OK);
      fresh.resize(length);
      EXPECT_EQ(kept, fresh) << "level " << int(level) << " of " << input.size() << " bytes";
      EXPECT_EQ(shared, fresh);
    }
    std::vector<uint8_t> out;
    // Level 10 must throw and still leave the deflater usable for the next round.
    EXPECT_THROW(deflater.Compress(std::vector<uint8_t>(10), 10, out), std::runtime_error);
  }
}

}  // namespace
}  // namespace engine
