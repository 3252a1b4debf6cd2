// Low and high key fills: a search key filled low after its compared
// length orders before every key that shares those bytes, filled high
// after all of them; the lowest and highest keys bracket every key. On an
// ascending, a case-insensitive text and a descending index, under locale
// 0 and a real locale (where a text's highest completion is the locale's
// last character, not byte 255), and the full-text index's own form.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/cursors/tests/record_test_support.h"
#include "engine/foundation/text/collation.h"

namespace engine::testing {
namespace {

class RangeKeys : public TableTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(RangeKeys, FillsBracketEveryKeyWithTheSamePrefix) {
  TDataDirectory& directory = Open(engine_->AddSession());
  const auto fields = ItemFields(false);
  TTableProperties properties;
  properties.LocaleID = GetParam();
  TDataTable& table = directory.CreateTable("Items", false, fields, ItemIndexes(fields), properties);
  directory.CloseTable(&table, false, false, false, false);
  TDataCursor cursor(directory, false);
  cursor.SetTableName("Items");
  cursor.OpenCursor(false);
  std::mt19937 random(GetParam() + 1);
  // Names with characters the locale orders apart from their byte values.
  const std::string alphabet = "aAbBzZ\xe9\xc9\xff\xdf\xe6" "09 -";
  std::vector<std::vector<uint8_t>> records;
  for (int i = 0; i < 200; ++i) {
    std::string name;
    for (size_t n = 1 + random() % 6; n > 0; --n) name += alphabet[random() % alphabet.size()];
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitNewRecord(record.data());
    const int32_t key = static_cast<int32_t>(random() % 2000) - 1000;
    const int32_t count = static_cast<int32_t>(random() % 9) - 4;
    cursor.SetFieldData(1, record.data(), &key, false);
    cursor.SetFieldData(2, record.data(), name.c_str(), false);
    if (random() % 6 != 0) cursor.SetFieldData(3, record.data(), &count, false);
    records.push_back(record);
  }
  std::vector<uint8_t> key(kKeyBufferSize), other(kKeyBufferSize), low(kKeyBufferSize), high(kKeyBufferSize);
  for (uint8_t index : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    cursor.SwitchIndex(index);
    const TKeyLayout& layout = cursor.KeyLayout();
    const uint32_t whole = layout.KeyLength;
    std::vector<uint8_t> lowest(kKeyBufferSize), highest(kKeyBufferSize);
    cursor.BuildLowestKey(lowest.data());
    cursor.BuildHighestKey(highest.data());
    // Compared lengths: the null byte, parts of the value, the whole field.
    std::vector<uint32_t> lengths = {1, layout.PartialKeyLength(1)};
    if (layout.DataTypes[0] == 1) lengths.insert(lengths.end(), {2, 3, 4});
    for (const auto& a : records) {
      cursor.BuildKey(a.data(), key.data());
      ASSERT_LE(cursor.CompareKeys(lowest.data(), key.data(), whole), 0) << int(index);
      ASSERT_GE(cursor.CompareKeys(highest.data(), key.data(), whole), 0) << int(index);
      for (uint32_t length : lengths) {
        low = key;
        high = key;
        cursor.BuildLowKey(low.data(), length);
        cursor.BuildHighKey(high.data(), length);
        for (const auto& b : records) {
          cursor.BuildKey(b.data(), other.data());
          if (cursor.CompareKeys(other.data(), key.data(), length) != 0) continue;
          ASSERT_LE(cursor.CompareKeys(low.data(), other.data(), whole), 0) << int(index) << " length " << length;
          ASSERT_GE(cursor.CompareKeys(high.data(), other.data(), whole), 0) << int(index) << " length " << length;
        }
      }
    }
  }
  // The full-text index: three bytes, a 61-character word, four bytes.
  cursor.SwitchIndex(31);
  std::vector<uint8_t> highest(kKeyBufferSize, 0), lowest(kKeyBufferSize, 7);
  cursor.BuildHighestKey(highest.data());
  cursor.BuildLowestKey(lowest.data());
  for (uint32_t at = 0; at < 68; ++at) {
    const bool word = at >= 3 && at < 64;
    if (word) {
      // The word orders after every one-character word.
      for (int c = 1; c < 256; ++c) {
        const char one[2] = {static_cast<char>(c), 0};
        ASSERT_GE(LocaleCompareText(GetParam(), reinterpret_cast<const char*>(&highest[at]), one, 1, false), 0) << c;
      }
    } else {
      EXPECT_EQ(highest[at], 0xFF) << at;
    }
    EXPECT_EQ(lowest[at], 0) << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, RangeKeys, ::testing::Values(0u, 1033u));

}  // namespace
}  // namespace engine::testing
