// Statement parameters written by one end and read by the other: every type
// with and without a value round-trips, BLOB data travels as bytes, and
// crafted or damaged parameter blocks are refused before anything is built
// from their sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursors/remote/remote_param_record.h"
#include "engine/cursors/tests/param_values.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/core/field_definition.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/foundation/wire/frame.h"
#include "platform/byte_order.h"

namespace engine::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Passes statement parameters through a frame and back, both intact and deliberately broken.
// ParamRecord builds a record from a list of values, Written sends it through WriteParamRecord and
// splits the frame into its parameters, and Read packs a possibly altered list into a new frame
// for ReadParamRecord. In the record each value has a slot of one flag byte followed by its
// defined size; a BLOB slot holds a length and an index there, with the data kept in a separate
// list. The tests first check faithful round trips, then refusals by the writer and the reader,
// and finally random damage.
Bytes Le(uint64_t value, size_t size) { return LittleEndian(value, size); }

struct ParamRecordTest : ::testing::Test {
  TDataEngine engine;

  // The parameters of a frame that `params` were written into.
  std::vector<Bytes> Written(const TCustomFunctionParams& params) {
    TFrame frame(engine);
    frame.Begin(0);
    WriteParamRecord(frame, params);
    return ParamsOf(frame);
  }

  // Finishing the frame is part of this helper, so the caller hands over a frame that has been
  // begun and filled but not finished.
  std::vector<Bytes> ParamsOf(TFrame& frame) {
    frame.Finish(0, kWireVersion, {});
    TFrame read(engine);
    EXPECT_EQ(read.Load(frame.Bytes(), kDefaultMaxFrameLength), TFrameResult::kComplete);
    EXPECT_TRUE(read.Decode({}, kDefaultMaxFrameLength));
    std::vector<Bytes> list;
    while (read.Remaining() > 0) read.ReadBytes(list.emplace_back(), kDefaultMaxFrameLength);
    return list;
  }

  // Reads a frame made of `list` into `params`; the error code, 0 when read
  // to the frame's end.
  TEngineErrorCode Read(const std::vector<Bytes>& list, TCustomFunctionParams& params) {
    TFrame frame(engine);
    frame.Begin(0);
    for (const Bytes& param : list) frame.WriteParam(param);
    frame.Finish(0, kWireVersion, {});
    TFrame read(engine);
    EXPECT_EQ(read.Load(frame.Bytes(), kDefaultMaxFrameLength), TFrameResult::kComplete);
    EXPECT_TRUE(read.Decode({}, kDefaultMaxFrameLength));
    // Only engine errors become a code. Another exception, such as a failed allocation from an
    // unchecked size, escapes and fails the test instead of passing for a refusal.
    try {
      ReadParamRecord(read, params);
      // Parameters left over after the block count as a refusal too, which is why this check sits
      // inside the try.
      read.CheckEnd();
    } catch (const EDUVEZEEngineError& error) {
      return error.ErrorCode;
    }
    return 0;
  }
};

Bytes Text(const std::string& text, size_t size) { return TextValue(text, size); }

TEST_F(ParamRecordTest, EveryTypeRoundTrips) {
  const Bytes bcd(34, 0x45);
  // The values give type, subtype, size, scale, whether a value is present, and its bytes. Several
  // numbers have their top bit set, such as 65000 in two bytes, so a sign or width conversion on
  // the way would show. An empty BLOB and a null one stand side by side because only the flag byte
  // separates them. The integer after the BLOBs and the strings around the large one show whether
  // the reader finds its place again after BLOB data.
  const std::vector<std::pair<const char*, std::vector<ParamValue>>> cases = {
      {"no parameters", {}},
      {"string", {{kTypeString, 0, 12, 0, true, Text("Halvorsen", 12)}}},
      {"null string", {{kTypeString, 0, 12, 0, false, {}}}},
      {"integers",
       {{kTypeSmallInt, 0, 2, 0, true, Le(65000, 2)},
        {kTypeInteger, 0, 4, 0, true, Le(0x89ABCDEF, 4)},
        {kTypeLargeInt, 0, 8, 0, true, Le(0x0123456789ABCDEFull, 8)},
        {kTypeWord, 0, 2, 0, false, {}}}},
      {"float, money, decimal",
       {{kTypeFloat, 0, 8, 0, true, Le(0x400921FB54442D18ull, 8)},
        {kTypeFloat, kSubTypeMoney, 8, 0, true, Le(0x4059000000000000ull, 8)},
        {kTypeBcd, 0, 34, 4, true, bcd}}},
      {"dates and times",
       {{kTypeDate, 0, 4, 0, true, Le(738000, 4)},
        {kTypeTime, 0, 4, 0, true, Le(45296000, 4)},
        {kTypeTimestamp, 0, 8, 0, true, Le(0x40E5F1A000000000ull, 8)},
        {kTypeBoolean, 0, 2, 0, true, Le(1, 2)}}},
      {"bytes", {{kTypeBytes, 0, 5, 0, true, {0, 255, 7, 0, 1}}, {kTypeVarBytes, 0, 6, 0, true, {3, 0, 9, 8, 7, 0}}}},
      {"BLOBs",
       {{kTypeBlob, 0, 8, 0, true, {0, 1, 2, 255, 0}},
        {kTypeBlob, kSubTypeMemo, 8, 0, true, Text("a memo", 7)},
        {kTypeBlob, 0, 8, 0, true, {}},
        {kTypeBlob, 0, 8, 0, false, {}},
        {kTypeInteger, 0, 4, 0, true, Le(17, 4)}}},
      {"a large BLOB between values",
       {{kTypeString, 0, 3, 0, true, Text("ab", 3)},
        {kTypeBlob, 0, 8, 0, true, Bytes(200000, 0x5A)},
        {kTypeString, 0, 3, 0, true, Text("cd", 3)}}},
  };
  for (const auto& [name, values] : cases) {
    SCOPED_TRACE(name);
    const TCustomFunctionParams sent = ParamRecord(values);
    TCustomFunctionParams got;
    ASSERT_EQ(Read(Written(sent), got), 0);
    ASSERT_EQ(got.Params.size(), sent.Params.size());
    ASSERT_EQ(got.Record.size(), sent.Record.size());
    for (size_t i = 0; i < sent.Params.size(); ++i) {
      const TCustomFunctionParamDesc& a = sent.Params[i];
      const TCustomFunctionParamDesc& b = got.Params[i];
      EXPECT_EQ(b.Index, a.Index);
      EXPECT_EQ(b.Name, a.Name);
      EXPECT_EQ(b.DataType, a.DataType);
      EXPECT_EQ(b.SubType, a.SubType);
      EXPECT_EQ(b.Size, a.Size);
      EXPECT_EQ(b.Scale, a.Scale);
      EXPECT_EQ(b.Offset, a.Offset);
      const uint8_t* sent_slot = sent.Record.data() + a.Offset;
      const uint8_t* got_slot = got.Record.data() + b.Offset;
      EXPECT_EQ(got_slot[0], sent_slot[0]);
      if (a.DataType != kTypeBlob) {
        // The extra byte is the flag, so a 4-byte integer compares 5 bytes, and a null value has
        // its unused bytes compared as well.
        EXPECT_EQ(Bytes(got_slot, got_slot + b.Size + 1), Bytes(sent_slot, sent_slot + a.Size + 1));
        continue;
      }
      // A BLOB slot can't be compared byte for byte, because its index refers to the reader's own
      // list. Length and data are checked through the index instead. Null BLOBs are not skipped,
      // so their index has to be within the list too.
      const uint32_t length = platform::LoadLE32(got_slot + 1);
      const uint32_t index = platform::LoadLE32(got_slot + 5);
      ASSERT_LT(index, got.Blobs.size());
      EXPECT_EQ(length, platform::LoadLE32(sent_slot + 1));
      EXPECT_EQ(Bytes(got.Blobs[index].begin(), got.Blobs[index].end()), sent.BlobData[platform::LoadLE32(sent_slot + 5)]);
    }
  }
}

// The reader points BLOB slots at its own copies: the writer's indexes, even
// out of order, never reach the reader's list.
TEST_F(ParamRecordTest, BlobIndexesAreTheReadersOwn) {
  TCustomFunctionParams sent = ParamRecord({{kTypeBlob, 0, 8, 0, true, {1, 2}}, {kTypeBlob, 0, 8, 0, true, {3, 4, 5}}});
  std::swap(sent.BlobData[0], sent.BlobData[1]);
  // Blobs is filled again after the swap so that both lists have the new order, with {3, 4, 5} at
  // 0 and {1, 2} at 1.
  sent.Blobs.assign(sent.BlobData.begin(), sent.BlobData.end());
  // Slots take 9 bytes, so the second starts at 9. An index lies 5 bytes into its slot, after the
  // flag and the 4-byte length, which puts the two at 5 and 14. Crossing them makes each slot
  // point at its original data again.
  platform::StoreLE32(sent.Record.data() + 1 + 4, 1);
  platform::StoreLE32(sent.Record.data() + 10 + 4, 0);
  TCustomFunctionParams got;
  ASSERT_EQ(Read(Written(sent), got), 0);
  ASSERT_EQ(got.Blobs.size(), 2u);
  // The reader numbers the BLOBs in slot order, so the crossed 1 and 0 come back as 0 and 1.
  EXPECT_EQ(platform::LoadLE32(got.Record.data() + 5), 0u);
  EXPECT_EQ(platform::LoadLE32(got.Record.data() + 14), 1u);
  EXPECT_EQ(Bytes(got.Blobs[0].begin(), got.Blobs[0].end()), (Bytes{1, 2}));
  EXPECT_EQ(Bytes(got.Blobs[1].begin(), got.Blobs[1].end()), (Bytes{3, 4, 5}));
}

TEST_F(ParamRecordTest, WriterRefusesRecordsItCannotSend) {
  TCustomFunctionParams outside = ParamRecord({{kTypeInteger, 0, 4, 0, true, Le(1, 4)}});
  // The record is now 4 bytes long, one short of the flag and the 4-byte integer.
  outside.Record.pop_back();
  TCustomFunctionParams no_blob = ParamRecord({{kTypeBlob, 0, 8, 0, true, {1}}});
  // There is one BLOB, at index 0, so index 1 is the first that names nothing.
  platform::StoreLE32(no_blob.Record.data() + 5, 1);
  TCustomFunctionParams long_blob = ParamRecord({{kTypeBlob, 0, 8, 0, true, {1}}});
  platform::StoreLE32(long_blob.Record.data() + 1, 2);
  TCustomFunctionParams far = ParamRecord({{kTypeInteger, 0, 4, 0, true, Le(1, 4)}});
  far.Params[0].Offset = 70000;
  // The record grows to 70000 + 1 + 4 bytes so that the value lies inside it and the offset, above
  // 65535, is the only thing wrong.
  far.Record.resize(70005);
  TCustomFunctionParams too_many;
  too_many.Params.resize(kMaxCustomParams + 1);
  too_many.Record.resize(kMaxCustomParams + 1);
  // Every parameter gets an offset of its own inside the record, leaving the count, one above the
  // limit, as the fault under test.
  for (size_t i = 0; i < too_many.Params.size(); ++i) too_many.Params[i].Offset = static_cast<uint32_t>(i);
  const std::vector<std::pair<const char*, const TCustomFunctionParams*>> cases = {
      {"value outside the record", &outside}, {"slot naming no blob", &no_blob},
      {"slot longer than its blob", &long_blob}, {"offset past 16 bits", &far}, {"too many", &too_many}};
  for (const auto& [name, params] : cases) {
    SCOPED_TRACE(name);
    TFrame frame(engine);
    frame.Begin(0);
    EXPECT_THROW(WriteParamRecord(frame, *params), std::invalid_argument);
    // A refusal has to come before the first write, so the caller's frame is not left with part of
    // a block.
    EXPECT_EQ(frame.BodyLength(), 0u);
  }
}

// Crafted blocks: each is refused with 15002 and leaves no parameters.
TEST_F(ParamRecordTest, CraftedBlocksAreRefused) {
  const std::vector<Bytes> good = Written(
      ParamRecord({{kTypeInteger, 0, 4, 0, true, Le(5, 4)}, {kTypeBlob, 0, 8, 0, true, {7, 8, 9}}}));
  ASSERT_EQ(good.size(), 6u);  // count, 2 definitions, 2 values, the BLOB's data
  // Each helper changes one parameter of a fresh copy, so a refusal can be traced to that change.
  auto with = [&](size_t at, Bytes param) {
    std::vector<Bytes> list = good;
    list[at] = std::move(param);
    return list;
  };
  auto without = [&](size_t at) {
    std::vector<Bytes> list = good;
    list.erase(list.begin() + static_cast<long>(at));
    return list;
  };
  Bytes narrow_blob = good[2];
  // The definition is still a BLOB's, but 4 bytes can't hold the length and index that a slot
  // needs.
  platform::StoreLE16(narrow_blob.data() + TFieldDefinition::kPhysicalSize, 4);
  Bytes huge_slot = good[4];
  // The length claims almost 4 GB while 3 bytes follow; the reader has to refuse it without
  // reserving that much.
  platform::StoreLE32(huge_slot.data() + 1, 0xFFFFFFFFu);
  Bytes wide_int = good[1];
  // 60000 fits the 16-bit size field, so only a comparison with what the frame really holds can
  // refuse it.
  platform::StoreLE16(wide_int.data() + TFieldDefinition::kPhysicalSize, 60000);
  std::vector<Bytes> over_limit = good;
  over_limit[0] = Le(kMaxCustomParams + 1, 2);
  // The counts are chosen against the 5 parameters that follow the count. Three values need 3
  // definitions and 3 slots, 6 in all, so even a count of 3 is too high. The integer's slot is 5
  // bytes with its flag, so 6 and 4 bytes miss it by one on either side.
  const std::vector<std::pair<const char*, std::vector<Bytes>>> cases = {
      {"count above the limit", over_limit},
      {"count beyond the frame", with(0, Le(40, 2))},
      {"count the values cannot hold", with(0, Le(3, 2))},
      {"short definition", with(1, Bytes(kFieldDefinitionSize - 1, 0))},
      {"value longer than its definition", with(3, Bytes(6, 1))},
      {"value shorter than its definition", with(3, Bytes(4, 1))},
      {"BLOB slot narrower than 8 bytes", with(2, narrow_blob)},
      {"size the frame cannot hold", with(1, wide_int)},
      {"BLOB data shorter than its slot", with(5, Bytes{7, 8})},
      {"BLOB data longer than its slot", with(5, Bytes{7, 8, 9, 10})},
      {"BLOB length beyond the frame", with(4, huge_slot)},
      {"BLOB data missing", without(5)},
      {"value missing", without(3)},
  };
  for (const auto& [name, list] : cases) {
    SCOPED_TRACE(name);
    // The target starts with a parameter in it, so the emptiness check below also proves that a
    // refused read clears what was there before.
    TCustomFunctionParams got = ParamRecord({{kTypeInteger, 0, 4, 0, true, Le(1, 4)}});
    EXPECT_EQ(Read(list, got), DUVEZE_UNCOMPRESS);
    EXPECT_TRUE(got.Params.empty() && got.Record.empty() && got.Blobs.empty() && got.BlobData.empty());
  }
}

// Random damage to a valid block: whatever the reader accepts keeps every
// slot inside its record and every BLOB slot on data of its length.
TEST_F(ParamRecordTest, DamagedBlocksNeverGiveSlotsOutsideTheRecord) {
  const std::vector<Bytes> good = Written(ParamRecord({{kTypeString, 0, 6, 0, true, Text("abc", 6)},
                                                 {kTypeBlob, 0, 8, 0, true, {1, 2, 3, 4}},
                                                 {kTypeInteger, 0, 4, 0, false, {}},
                                                 {kTypeBlob, kSubTypeMemo, 8, 0, true, Text("xy", 3)}}));
  // The fixed seed gives the same damage on every run, so a failing round can be repeated.
  std::mt19937 random(20261213);
  size_t accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<Bytes> list = good;
    // One to three changes are made, and they may hit the same parameter more than once.
    for (int change = 1 + static_cast<int>(random() % 3); change > 0; --change) {
      Bytes& param = list[random() % list.size()];
      switch (random() % 4) {
        case 0:
          if (!param.empty()) param[random() % param.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
          break;
        case 1:
          // The new length runs from 0 to two more than the old one, covering truncation, no
          // change and growth.
          param.resize(random() % (param.size() + 3));
          break;
        case 2:
          if (param.size() >= 2) param[random() % 2] = static_cast<uint8_t>(random());
          break;
        default:
          // The length check keeps these writes to parameters long enough to hold a definition's
          // fields. The sizes drawn, 0 to 15, fall on both sides of the 8 bytes a BLOB slot needs.
          if (param.size() >= TFieldDefinition::kOffset) {
            param[TFieldDefinition::kDataType] = static_cast<uint8_t>(random() % 20);
            platform::StoreLE16(param.data() + TFieldDefinition::kPhysicalSize, static_cast<uint16_t>(random() % 16));
          }
      }
    }
    TCustomFunctionParams got;
    const TEngineErrorCode code = Read(list, got);
    if (code != 0) {
      ASSERT_EQ(code, DUVEZE_UNCOMPRESS);
      continue;
    }
    ++accepted;
    size_t end = 0;
    for (const TCustomFunctionParamDesc& param : got.Params) {
      // Slots have to follow one another without gaps or overlap. The undamaged sizes 6, 8, 4 and
      // 8 give offsets 0, 7, 16 and 21, and a record of 30 bytes.
      ASSERT_EQ(param.Offset, end);
      end += size_t{param.Size} + 1;
      ASSERT_LE(end, got.Record.size());
      if (param.DataType != kTypeBlob) continue;
      // This has to hold before the loads below, which read 8 bytes after the flag.
      ASSERT_GE(param.Size, 8u);
      const uint8_t* slot = got.Record.data() + param.Offset;
      const uint32_t index = platform::LoadLE32(slot + 5);
      ASSERT_LT(index, got.Blobs.size());
      ASSERT_EQ(platform::LoadLE32(slot + 1), got.Blobs[index].size());
    }
    // The last slot ends exactly where the record does, so no bytes are left that belong to no
    // parameter.
    ASSERT_EQ(end, got.Record.size());
  }
  // Some damage (a flipped value byte) leaves a readable block.
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace engine::testing
