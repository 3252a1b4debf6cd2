/*
 * Checks the copy, backup and restore operations of TEngineFile, on disk and in memory, against
 * fixed byte streams, damaged input, a full disk and a second thread. The fixture gives each test
 * its own directory and engine; Put and Get fill and read files through the same TEngineFile
 * class, and ErrorOf turns a raised engine error into a value to compare. CopyToFile and
 * CopyFromFile take the other file by name, while BackupToFile, RestoreFromFile and SkipInFile
 * work at the current position of a backup that is already open. A compressed stream is a 16-byte
 * marker, a level byte and then pieces, each a 4-byte little-endian length followed by a zlib
 * stream.
 */
#include "engine/foundation/io/file_copy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/io/engine_file.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/temp_dir.h"

namespace engine {
namespace {

using platform::testing::TempDir;
using Bytes = std::vector<uint8_t>;

// Made with Python's zlib (1.2.13), the stream format in file_copy.h:
//   marker = hashlib.md5(b"DUVEZE_COMP").digest()
//   kPatternCopyLevel6: the bytes i % 251 for i < 65,529 at level 6, in two
//     pieces (65,528 bytes and 1 byte), each zlib.compress(piece, 6);
//   kTextCopyLevel9: b"The quick brown fox jumps over the lazy dog" at 9;
//   kNeedsDictionary: a zlib stream of b"dictionary dictionary" made with
//     zdict=b"dictionary" (it asks for a preset dictionary).

const uint8_t kPatternCopyLevel6[] = {
    0x08, 0xd3, 0xe1, 0x0e, 0x3c, 0x41, 0x18, 0x73, 0x04, 0xbf, 0xd7, 0xac, 0x57, 0xd1, 0xa1, 0x39, 0x06, 0x42, 0x02,
    0x00, 0x00, 0x78, 0x9c, 0xed, 0xcf, 0xd3, 0x62, 0x10, 0x00, 0x00, 0x00, 0xc0, 0x65, 0xb7, 0x65, 0xdb, 0xb6, 0x6d,
    0xdb, 0xb6, 0x6d, 0xb7, 0x6c, 0xdb, 0xb6, 0x6d, 0xdb, 0xb6, 0x6d, 0xbb, 0x9e, 0xfa, 0x91, 0xbb, 0x3f, 0xb8, 0x80,
    0x10, 0x21, 0x43, 0x85, 0x0e, 0x13, 0x36, 0x5c, 0xf8, 0x08, 0x11, 0x23, 0x45, 0x8e, 0x12, 0x35, 0x30, 0x28, 0x5a,
    0xf4, 0x18, 0x31, 0x63, 0xc5, 0x8e, 0x13, 0x37, 0x5e, 0xfc, 0x04, 0x09, 0x13, 0x25, 0x4e, 0x92, 0x34, 0x59, 0xf2,
    0x14, 0x29, 0x53, 0xa5, 0x4e, 0x93, 0x36, 0x5d, 0xfa, 0x0c, 0x19, 0x33, 0x65, 0xce, 0x92, 0x35, 0x5b, 0xf6, 0x1c,
    0x39, 0x73, 0xe5, 0xce, 0x93, 0x37, 0x5f, 0xfe, 0x02, 0x05, 0x0b, 0x15, 0x2e, 0x52, 0xb4, 0x58, 0xf1, 0x12, 0x25,
    0x4b, 0x95, 0x2e, 0x53, 0xb6, 0x5c, 0xf9, 0x0a, 0x15, 0x2b, 0x55, 0xae, 0x52, 0xb5, 0x5a, 0xf5, 0x1a, 0x35, 0x6b,
    0xd5, 0xae, 0x53, 0xb7, 0x5e, 0xfd, 0x06, 0x0d, 0x1b, 0x35, 0x6e, 0xd2, 0xb4, 0x59, 0xf3, 0x16, 0x2d, 0x5b, 0xb5,
    0x6e, 0xd3, 0xb6, 0x5d, 0xfb, 0x0e, 0x1d, 0x3b, 0x75, 0xee, 0xd2, 0xb5, 0x5b, 0xf7, 0x1e, 0x3d, 0x7b, 0xf5, 0xee,
    0xd3, 0xb7, 0x5f, 0xff, 0x01, 0x03, 0x07, 0x0d, 0x0e, 0x1e, 0x32, 0x74, 0xd8, 0xf0, 0x11, 0x23, 0x47, 0x8d, 0x1e,
    0x33, 0x76, 0xdc, 0xf8, 0x09, 0x13, 0x27, 0x4d, 0x9e, 0x32, 0x75, 0xda, 0xf4, 0x19, 0x33, 0x67, 0xcd, 0x9e, 0x33,
    0x77, 0xde, 0xfc, 0x05, 0x0b, 0x17, 0x2d, 0x5e, 0xb2, 0x74, 0xd9, 0xf2, 0x15, 0x2b, 0x57, 0xad, 0x5e, 0xb3, 0x76,
    0xdd, 0xfa, 0x0d, 0x1b, 0x37, 0x6d, 0xde, 0xb2, 0x75, 0xdb, 0xf6, 0x1d, 0x3b, 0x77, 0xed, 0xde, 0xb3, 0x77, 0xdf,
    0xfe, 0x03, 0x07, 0x0f, 0x1d, 0x3e, 0x72, 0xf4, 0xd8, 0xf1, 0x13, 0x27, 0x4f, 0x9d, 0x3e, 0x73, 0xf6, 0xdc, 0xf9,
    0x0b, 0x17, 0x2f, 0x5d, 0xbe, 0x72, 0xf5, 0xda, 0xf5, 0x1b, 0x37, 0x6f, 0xdd, 0xbe, 0x73, 0xf7, 0xde, 0xfd, 0x07,
    0x0f, 0x1f, 0x3d, 0x7e, 0xf2, 0xf4, 0xd9, 0xf3, 0x17, 0x2f, 0x5f, 0xbd, 0x7e, 0xf3, 0xf6, 0xdd, 0xfb, 0x0f, 0x1f,
    0x3f, 0x7d, 0xfe, 0xf2, 0xf5, 0xdb, 0xf7, 0x1f, 0x3f, 0x7f, 0xfd, 0xfe, 0xf3, 0xf7, 0x5f, 0x80, 0xba, 0xba, 0xba,
    0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba,
    0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba,
    0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba,
    0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba,
    0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba,
    0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba,
    0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba,
    0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba,
    0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba,
    0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba,
    0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba,
    0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba,
    0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba, 0xba,
    0xba, 0xba, 0x7a, 0x60, 0xd0, 0x7f, 0x93, 0x42, 0xfb, 0x98, 0x09, 0x00, 0x00, 0x00, 0x78, 0x9c, 0x13, 0x04, 0x00,
    0x00, 0x12, 0x00, 0x12,
};

const uint8_t kTextCopyLevel9[] = {
    0x08, 0xd3, 0xe1, 0x0e, 0x3c, 0x41, 0x18, 0x73, 0x04, 0xbf, 0xd7, 0xac, 0x57, 0xd1, 0xa1, 0x39, 0x09, 0x32,
    0x00, 0x00, 0x00, 0x78, 0xda, 0x0b, 0xc9, 0x48, 0x55, 0x28, 0x2c, 0xcd, 0x4c, 0xce, 0x56, 0x48, 0x2a, 0xca,
    0x2f, 0xcf, 0x53, 0x48, 0xcb, 0xaf, 0x50, 0xc8, 0x2a, 0xcd, 0x2d, 0x28, 0x56, 0xc8, 0x2f, 0x4b, 0x2d, 0x52,
    0x28, 0x01, 0x4a, 0xe7, 0x24, 0x56, 0x55, 0x2a, 0xa4, 0xe4, 0xa7, 0x03, 0x00, 0x5b, 0xdc, 0x0f, 0xda,
};

const uint8_t kNeedsDictionary[] = {
    0x78, 0xbb, 0x16, 0xc0, 0x04, 0x37, 0x4b, 0x81, 0xb3, 0x14, 0x10, 0x4c, 0x00, 0x5d, 0x33, 0x08, 0x8d,
};

// The period 251 does not divide the piece size: 65,528 % 251 is 17, so the second piece begins
// with 17 and not 0. A piece that is lost, repeated or written at the wrong place therefore
// changes the bytes a test compares.
Bytes Pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  return bytes;
}

// A string_view made from a literal leaves out its terminating zero, so the bytes are just the
// visible characters.
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Fixture shared by the tests below. googletest builds a new one for each test, so file names and
// open handles don't carry over from one test to another.
class FileCopy : public ::testing::Test {
 protected:
  std::string Name(const std::string& leaf, bool in_memory) { return in_memory ? "MEM\\" + leaf : dir_ / leaf; }

  // Creates the file or replaces an older one of that name, which lets loops reuse one name. The
  // count given to Write is 32-bit, so `bytes` must stay below 2 GB.
  void Put(const std::string& name, bool in_memory, const Bytes& bytes) {
    TEngineFile file(engine_);
    file.FileName = name;
    file.InMemory = in_memory;
    file.CreateFile();
    // An empty vector may return null from data(), so nothing is written for it and the created
    // file simply stays empty.
    if (!bytes.empty()) file.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    file.Close();
  }

  // Opens the file anew by name, so the result is what another user of the file would read and not
  // the state of the handle that wrote it.
  Bytes Get(const std::string& name, bool in_memory) {
    TEngineFile file(engine_);
    file.FileName = name;
    file.InMemory = in_memory;
    file.Open();
    Bytes bytes(static_cast<size_t>(file.GetSize()));
    if (!bytes.empty()) file.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  }

  // Copies `source` (placed in a file) at `level`; returns the copy's bytes
  // and checks that copying back gives the source.
  Bytes RoundTrip(const Bytes& source, uint8_t level, bool in_memory) {
    // Three files take part: from.dat is copied to to.cmp, and to.cmp is copied into back.dat.
    // Only the bytes of to.cmp are returned; back.dat is compared here.
    const std::string from = Name("from.dat", in_memory), to = Name("to.cmp", in_memory);
    Put(from, in_memory, source);
    TEngineFile file(engine_);
    file.FileName = from;
    file.InMemory = in_memory;
    file.Open();
    // The last two arguments are the progress callback, here none, and the step in percent between
    // its reports.
    file.CopyToFile(to, level, nullptr, 10);
    file.Close();
    const Bytes copy = Get(to, in_memory);
    TEngineFile back(engine_);
    back.FileName = Name("back.dat", in_memory);
    back.InMemory = in_memory;
    back.CreateFile();
    // No level is passed on the way back: the reader has to tell from the stream itself whether it
    // is compressed or plain.
    back.CopyFromFile(to, nullptr, 10);
    back.Close();
    // EXPECT_EQ and not ASSERT_EQ, because googletest's ASSERT macros return without a value and
    // so don't compile in a function that returns one.
    EXPECT_EQ(Get(back.FileName, in_memory), source);
    return copy;
  }

  // Runs `action` and returns the code and file name of the engine error it raised, or 0 and an
  // empty name if it raised none. Other exception types pass through and fail the test.
  static std::pair<int, std::string> ErrorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const EDUVEZEEngineError& error) {
      return {error.ErrorCode, error.TableName};
    }
    return {0, ""};
  }

  // Members are destroyed in reverse order, so engine_ goes first, while the directory that holds
  // its disk files still exists. Keep dir_ declared before it.
  TempDir dir_;
  TDataEngine engine_;
};

// The lengths of the stored pieces of a compressed copy.
std::vector<uint32_t> PieceLengths(const Bytes& copy) {
  std::vector<uint32_t> lengths;
  // Skips the 16 marker bytes and the level byte. A copy of an empty source is just those 17
  // bytes, so the result is then an empty list.
  for (size_t at = 17; at + 4 <= copy.size();) {
    // The lowest byte comes first: 0x42 0x02 0x00 0x00 gives 66 + 2 * 256 = 578. The top byte is
    // cast before its shift because a value of 0x80 or more moved up by 24 would not fit a signed
    // int.
    const uint32_t length =
        copy[at] | copy[at + 1] << 8 | copy[at + 2] << 16 | static_cast<uint32_t>(copy[at + 3]) << 24;
    lengths.push_back(length);
    // Steps over the length and its data. With a first piece of 578 bytes the next length stands
    // at 17 + 4 + 578 = 599.
    at += 4 + length;
  }
  return lengths;
}

// Compares the stored bytes themselves, not just the round trip, so the format can't change
// unnoticed. It also ties the result to zlib's own compressor: another deflate library could write
// valid streams that differ and fail here.
TEST_F(FileCopy, CompressedCopiesMatchZlibByteForByte) {
  // The marker is taken from the bytes made outside the engine and then held against
  // CompressedCopyMarker(), so a change to that function alone is noticed.
  const Bytes marker(kPatternCopyLevel6, kPatternCopyLevel6 + 16);
  EXPECT_EQ(marker, Bytes(CompressedCopyMarker().begin(), CompressedCopyMarker().end()));
  Bytes empty_copy = marker;
  // An empty source still gets the marker and its level, here 9, but no piece: 17 bytes in all.
  empty_copy.push_back(9);
  struct Case {
    Bytes source;
    uint8_t level;
    Bytes expected;
  };
  // 65,529 bytes is the smallest source that needs a second piece: 65,528 bytes go into the first
  // and 1 into the last.
  const Case cases[] = {
      {Pattern(65529), 6, Bytes(std::begin(kPatternCopyLevel6), std::end(kPatternCopyLevel6))},
      {Text("The quick brown fox jumps over the lazy dog"), 9,
       Bytes(std::begin(kTextCopyLevel9), std::end(kTextCopyLevel9))},
      {Bytes(), 9, empty_copy},
  };
  for (bool in_memory : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.source.size() << (in_memory ? " in memory" : " on disk"));
      EXPECT_EQ(RoundTrip(c.source, c.level, in_memory), c.expected);
    }
  }
  // Every piece but the last stands for exactly 65,528 bytes.
  EXPECT_EQ(PieceLengths(RoundTrip(Pattern(65528), 1, true)).size(), 1u);
  // An exact multiple ends with a full piece and no empty one after it: 131,056 = 2 * 65,528 gives
  // 2 pieces, and one byte more gives 3.
  EXPECT_EQ(PieceLengths(RoundTrip(Pattern(131056), 1, true)).size(), 2u);
  EXPECT_EQ(PieceLengths(RoundTrip(Pattern(131057), 1, true)).size(), 3u);
}

// At level 0 the copy is the source byte for byte, with no marker, level or lengths, so an empty
// source gives an empty file and not a 17-byte one.
TEST_F(FileCopy, LevelZeroIsAPlainCopy) {
  const Bytes source = Pattern(200000);
  EXPECT_EQ(RoundTrip(source, 0, false), source);
  EXPECT_EQ(RoundTrip(Bytes(), 0, true), Bytes());
}

// Each stream breaks one rule of the format, and all must end in the same error,
// DUVEZE_UNCOMPRESS, with the source file released.
TEST_F(FileCopy, DamagedStreamsAreRefused) {
  const Bytes head(kPatternCopyLevel6, kPatternCopyLevel6 + 17);
  // Puts the given parts behind a valid marker and level, so the fault under test lies in the
  // pieces and not in the header.
  auto with = [&](std::initializer_list<Bytes> parts) {
    Bytes bytes = head;
    for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
  };
  auto length = [](uint32_t value) {
    return Bytes{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                 static_cast<uint8_t>(value >> 24)};
  };
  std::vector<uint8_t> too_big;
  // 65,529 zero bytes are one more than a piece may stand for but pack into very few. The stored
  // length is thus well within its limit, and only the expansion can give the piece away.
  engine_.CompressBuffer(Bytes(65529, 0), 9, too_big);
  const Bytes dictionary(std::begin(kNeedsDictionary), std::end(kNeedsDictionary));
  // The first piece with its length in front: 4 + 578 bytes, starting after the 17-byte header.
  const Bytes first_piece(kPatternCopyLevel6 + 17, kPatternCopyLevel6 + 17 + 4 + 578);
  struct Case {
    const char* what;
    Bytes stream;
  };
  // The limit on a stored length is 2 * 65,528 = 131,056, so 131,057 is the first value refused.
  // 200,000 bytes follow it, so the stream does not also end early. 0x80000000 is the lowest value
  // when read as a signed 32-bit number.
  const Case cases[] = {
      {"a length beyond twice a piece", with({length(131057), Bytes(200000, 0)})},
      {"a negative length", with({length(0x80000000u)})},
      {"a length cut short", with({Bytes{5, 0}})},
      {"a piece cut short", with({length(100), Bytes(10, 0x78)})},
      {"a piece that is not zlib data", with({length(6), Text("abcdef")})},
      {"a piece that asks for a dictionary", with({length(static_cast<uint32_t>(dictionary.size())), dictionary})},
      {"a piece that expands beyond 65,528 bytes", with({length(static_cast<uint32_t>(too_big.size())), too_big})},
      {"good, then damaged", with({first_piece, length(3), Bytes{1, 2, 3}})},
      {"a marker without its level", Bytes(head.begin(), head.begin() + 16)},
      {"a marker with level 0", [&] {
         // A sound piece follows the level byte, so the 0 is the only thing wrong. Level 0 means a
         // plain copy, which carries no marker.
         Bytes bytes(head.begin(), head.begin() + 16);
         bytes.push_back(0);
         bytes.insert(bytes.end(), first_piece.begin(), first_piece.end());
         return bytes;
       }()},
  };
  // The 578 above is written by hand. If the table is made again with another compressor, this
  // stops the test before the cases run on a wrongly cut piece.
  ASSERT_EQ(first_piece[0] | first_piece[1] << 8, 578);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(Name("bad.cmp", true), true, c.stream);
    TEngineFile target(engine_);
    target.FileName = Name("target.dat", true);
    target.InMemory = true;
    target.CreateFile();
    EXPECT_EQ(ErrorOf([&] { target.CopyFromFile(Name("bad.cmp", true), nullptr, 10); }).first, DUVEZE_UNCOMPRESS);
    // The source's handle was let go: it can be opened exclusively.
    EXPECT_EQ(engine_.DeleteFile(Name("bad.cmp", true), true), 0);
  }
}

// A restore that meets a damaged or short stream raises before its first
// write: its target keeps its bytes and its size (on disk no write or cut
// reaches it at all), and a backup's position stays where the section
// starts. Both readers, both kinds of target.
TEST_F(FileCopy, RestoresAreAllOrNothing) {
  auto length = [](size_t value) {
    // Same little-endian form as in the stored pieces: 500 becomes 0xf4 0x01 0x00 0x00, since 244
    // + 256 = 500.
    return Bytes{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                 static_cast<uint8_t>(value >> 24)};
  };
  // Builds a sound stored piece from plain bytes. It does not check their count, which is how the
  // cases get pieces that are valid zlib data but stand for too few bytes.
  auto piece = [&](const Bytes& bytes) {
    Bytes packed;
    engine_.CompressBuffer(bytes, 6, packed);
    Bytes stored = length(packed.size());
    stored.insert(stored.end(), packed.begin(), packed.end());
    return stored;
  };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
  };
  Bytes compressed_head(CompressedCopyMarker().begin(), CompressedCopyMarker().end());
  compressed_head.push_back(6);
  // `full` stands for the 65,528 bytes that each piece but the last must have; `one` is allowed
  // only as the last piece.
  const Bytes full = piece(Pattern(65528));
  const Bytes one = piece(Pattern(1));
  struct Case {
    const char* what;
    Bytes stream;
    uint64_t size;       // as a backup records it
    int copy_code;       // 0: a sound copy file, not tried
    // Restoring also knows the recorded size, so it can refuse what a copy accepts: a stream that
    // stops cleanly at a piece boundary but too soon gives DUVEZE_READERR.
    int restore_code;
  };
  // The sizes are what the pieces would add up to if they were sound: 65,528 + 100 = 65,628, 1 + 1
  // = 2 and 1 + 65,528 = 65,529. In the last two cases the stream is sound, but one byte short of
  // the size.
  const Case cases[] = {
      {"a damaged second piece", join({compressed_head, full, length(6), Text("abcdef")}), 65628, DUVEZE_UNCOMPRESS,
       DUVEZE_UNCOMPRESS},
      {"a second piece cut short", join({compressed_head, full, length(500), Bytes(20, 0x78)}), 65628,
       DUVEZE_UNCOMPRESS, DUVEZE_UNCOMPRESS},
      {"a short piece that is not the last", join({compressed_head, one, one}), 2, DUVEZE_UNCOMPRESS,
       DUVEZE_UNCOMPRESS},
      {"a short piece, then a full one", join({compressed_head, one, full}), 65529, DUVEZE_UNCOMPRESS,
       DUVEZE_UNCOMPRESS},
      {"an empty piece: a length of 0", join({compressed_head, full, length(0)}), 65529, DUVEZE_UNCOMPRESS,
       DUVEZE_UNCOMPRESS},
      {"an empty piece: one that inflates to nothing", join({compressed_head, full, piece(Bytes())}), 65529,
       DUVEZE_UNCOMPRESS, DUVEZE_UNCOMPRESS},
      {"pieces that end before the recorded size", join({compressed_head, full}), 65529, 0, DUVEZE_READERR},
      {"a plain section that ends before its size", Pattern(70000), 70001, 0, DUVEZE_READERR},
  };
  const Bytes old_contents = Text("the target's old contents, which must survive");
  // in_memory decides where the target lives. The backup below is a memory file in both runs, so
  // the disk run also restores from one kind of storage to the other.
  for (bool in_memory : {true, false}) {
    for (bool from_backup : {false, true}) {
      for (const Case& c : cases) {
        if (!from_backup && c.copy_code == 0) continue;
        SCOPED_TRACE(testing::Message() << c.what << (from_backup ? ", restored from a backup" : ", copied back")
                                        << (in_memory ? ", in memory" : ", on disk"));
        const std::string target_name = Name("target.dat", in_memory);
        Put(target_name, in_memory, old_contents);
        // Set up after Put, so the writes that placed the old contents are not in the count
        // checked below.
        platform::testing::FaultFileSystem watch(target_name);
        TEngineFile target(engine_);
        target.FileName = target_name;
        target.InMemory = in_memory;
        // Open and not CreateFile: the target must start with its old contents, or there would be
        // nothing to lose.
        target.Open();
        int code;
        if (from_backup) {
          // Four bytes stand before the section, so that its start differs from the start of the
          // file. A reader that went back to 0 after a failure would be noticed.
          Put(Name("bad.bkp", true), true, join({Text("HEAD"), c.stream}));
          TEngineFile backup(engine_);
          backup.FileName = Name("bad.bkp", true);
          backup.InMemory = true;
          backup.Open();
          backup.Seek(0, 4);
          code = ErrorOf([&] { target.RestoreFromFile(backup, c.size, nullptr, 10); }).first;
          // Seek takes the origin first, 0 for the start and 1 for the current position. Moving by
          // 0 from the current position just returns it, and it must still be 4.
          EXPECT_EQ(backup.Seek(1, 0), 4);
          EXPECT_EQ(code, c.restore_code);
        } else {
          Put(Name("bad.cmp", in_memory), in_memory, c.stream);
          code = ErrorOf([&] { target.CopyFromFile(Name("bad.cmp", in_memory), nullptr, 10); }).first;
          EXPECT_EQ(code, c.copy_code);
        }
        // Closed before the count is read, so that a write or cut made while closing would be
        // counted too.
        target.Close();
        EXPECT_EQ(watch.Count(platform::testing::kWriteOp | platform::testing::kTruncateOp), 0);
        EXPECT_EQ(Get(target_name, in_memory), old_contents);
      }
    }
  }
}

// A copy whose target fills the disk raises the write error naming the
// target, and lets go of every handle it opened: the target can be
// deleted, the source opened exclusively.
TEST_F(FileCopy, AFullDiskRaisesAndReleasesTheFiles) {
  const std::string source_name = Name("source.dat", false), target = Name("copy.dat", false);
  Put(source_name, false, Pattern(200000));
  // 200,000 bytes are more than three pieces of 65,528, so both the plain and the compressed
  // writer still have data to store when the disk fills up.
  for (uint8_t level : {0, 6}) {
    SCOPED_TRACE(static_cast<int>(level));
    // Every write after the second fails, storing nothing.
    platform::testing::FaultFileSystem disk(target);
    // `disk` is built inside the loop, so each level starts its own count of writes and fails at
    // the same point.
    disk.Arm(platform::testing::Fault::Nth(platform::testing::kWriteOp, 3).Onward().Short(0).Error(ENOSPC));
    TEngineFile source(engine_);
    source.FileName = source_name;
    source.Open();
    EXPECT_EQ(ErrorOf([&] { source.CopyToFile(target, level, nullptr, 10); }),
              std::make_pair(int{DUVEZE_WRITEERR}, target));
    // This removes the partial copy as well, so the next level starts without a target.
    EXPECT_EQ(engine_.DeleteFile(target, false), 0);
    source.Close();
    // With the source closed too, no disk file may remain registered; a handle kept by the failed
    // copy would show up here.
    EXPECT_EQ(engine_.RegisteredFileCount(false), 0u);
  }
}

TEST_F(FileCopy, RegistryFailuresAndTheTargetsLength) {
  Put(Name("a.dat", false), false, Pattern(1000));
  Put(Name("b.dat", false), false, Pattern(5000));
  TEngineFile a(engine_);
  a.FileName = Name("a.dat", false);
  a.Open();
  TEngineFile held(engine_);
  held.FileName = Name("b.dat", false);
  held.Open();
  // The target is already open through `held`, so creating it is refused. The error names the file
  // whose method was called, not the target; a failed write, in the test above, names the target.
  EXPECT_EQ(ErrorOf([&] { a.CopyToFile(held.FileName, 6, nullptr, 10); }),
            std::make_pair(int{DUVEZE_OSEACCES}, a.FileName));
  EXPECT_EQ(ErrorOf([&] { a.CopyFromFile(Name("missing.dat", false), nullptr, 10); }),
            std::make_pair(int{DUVEZE_OSENOENT}, a.FileName));
  a.Close();
  // Filling a longer file leaves it exactly as long as the source.
  held.CopyFromFile(a.FileName, nullptr, 10);
  // b.dat had 5,000 bytes and the source has 1,000, so the remaining 4,000 must be cut off and not
  // left behind the new data.
  EXPECT_EQ(held.GetSize(), 1000);
  held.Close();
  EXPECT_EQ(Get(Name("b.dat", false), false), Pattern(1000));
}

// A backup holds its files one after the other, all at the backup's level.
TEST_F(FileCopy, BackupSectionsFollowEachOtherExactly) {
  // The order matters. Even positions are restored and odd ones skipped, so both ways meet an
  // empty file, and the 140,000 bytes that are skipped span three pieces. The last entry is used
  // again at the end of the loop.
  const Bytes files[] = {Bytes(), Pattern(140000), Text("plain words"), Bytes(), Pattern(65528)};
  for (uint8_t level : {0, 6}) {
    SCOPED_TRACE(static_cast<int>(level));
    TEngineFile backup(engine_);
    backup.FileName = Name("db.bkp", false);
    backup.CreateFile();
    for (const Bytes& bytes : files) {
      Put(Name("part.dat", true), true, bytes);
      TEngineFile part(engine_);
      part.FileName = Name("part.dat", true);
      part.InMemory = true;
      part.Open();
      part.BackupToFile(backup, level, nullptr, 10);
    }
    // The escape \x04 ends at the N because N is not a hex digit. A text starting with A to F
    // would be drawn into the escape.
    backup.Write("\x04NEXT", 5);  // what follows a section: a short string

    // Restore every other file and skip the rest: each section ends exactly
    // where the next begins, an empty one included.
    backup.Seek(0, 0);
    for (size_t i = 0; i < std::size(files); ++i) {
      SCOPED_TRACE(i);
      TEngineFile target(engine_);
      target.FileName = Name("restored.dat", true);
      target.InMemory = true;
      target.CreateFile();
      // Content that the restore must replace in full: for the empty first file the size has to
      // fall from 11 to 0.
      target.Write("stale bytes", 11);
      if (i % 2 == 0) {
        target.RestoreFromFile(backup, files[i].size(), nullptr, 10);
        EXPECT_EQ(target.GetSize(), static_cast<int64_t>(files[i].size()));
        target.Close();
        EXPECT_EQ(Get(Name("restored.dat", true), true), files[i]);
      } else {
        // The backup moves past the section, and `target` is left alone. A skip that is off by a
        // byte makes the next restore or the trailer check fail.
        target.SkipInFile(backup, files[i].size());
      }
    }
    char trailer[5];
    backup.Read(trailer, 5);
    EXPECT_EQ(std::string(trailer, 5), "\x04NEXT");
    backup.Close();

    // A section that ends before its recorded size is a read error.
    TEngineFile cut(engine_);
    cut.FileName = Name("cut.bkp", true);
    cut.InMemory = true;
    cut.CreateFile();
    TEngineFile part(engine_);
    part.FileName = Name("part.dat", true);
    part.InMemory = true;
    part.Open();
    // part.dat still holds the last entry of `files`, 65,528 bytes, so asking for 65,529 below is
    // one too many. A new last entry needs a new number there.
    part.BackupToFile(cut, level, nullptr, 10);
    cut.Seek(0, 0);
    EXPECT_EQ(ErrorOf([&] { part.RestoreFromFile(cut, 65529, nullptr, 10); }).first, DUVEZE_READERR);
  }
}

// Ten full pieces are 10 percent each, so a step of 20 falls on every second piece.
TEST_F(FileCopy, ProgressComesInSteps) {
  Put(Name("big.dat", true), true, Pattern(10 * 65528));
  TEngineFile file(engine_);
  file.FileName = Name("big.dat", true);
  file.InMemory = true;
  file.Open();
  std::vector<uint16_t> reports;
  file.CopyToFile(
      Name("big.cmp", true), 1,
      [&](const std::string& name, uint16_t percent) {
        // The callback gets the name of the file being read, not of the copy being written.
        EXPECT_EQ(name, "MEM\\big.dat");
        reports.push_back(percent);
      },
      20);
  // The list starts with 0 and has 100 twice, so a callback must accept the final value more than
  // once.
  EXPECT_EQ(reports, (std::vector<uint16_t>{0, 20, 40, 60, 80, 100, 100}));
}

// Copying takes the registry before the files' own locks, as every registry
// operation does: a copy and opens of its source on other threads never
// wait for each other in a cycle.
TEST_F(FileCopy, CopiesAndOpensRunTogether) {
  Put(Name("source.dat", true), true, Pattern(3000));
  TEngineFile source(engine_);
  source.FileName = Name("source.dat", true);
  source.InMemory = true;
  source.Open();
  // Read and written by two threads, so it has to be atomic; with a plain bool the loop below
  // would be a data race.
  std::atomic<bool> done{false};
  // Opens and closes the source again and again while the main thread copies it. A deadlock would
  // show as a test that never ends, not as a failed comparison.
  std::thread opener([&] {
    while (!done) {
      TEngineFile other(engine_);
      other.FileName = source.FileName;
      other.InMemory = true;
      other.Open();
      other.Close();
    }
  });
  for (int i = 0; i < 300; ++i) {
    // Three names and two levels take turns, so over six rounds each name is written both plain
    // and compressed.
    const std::string target = Name("copy" + std::to_string(i % 3), true);
    source.CopyToFile(target, static_cast<uint8_t>(i % 2), nullptr, 10);
    // EXPECT and not ASSERT: an early return would destroy `opener` before join, and destroying a
    // joinable std::thread ends the program.
    EXPECT_EQ(engine_.DeleteFile(target, true), 0);
  }
  // Set before join, which would otherwise wait forever for the opener's loop.
  done = true;
  opener.join();
}

}  // namespace
}  // namespace engine
