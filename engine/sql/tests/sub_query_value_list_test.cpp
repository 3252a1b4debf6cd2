#include "engine/sql/execute/sub_query_value_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/expressions/data_types.h"
#include "platform/byte_order.h"

namespace engine {
namespace {

// A node of `type` holding `bytes` as its logical value.
struct Sample {
  TFieldDataType type;
  TFieldSubType sub_type;
  uint8_t scale;
  uint8_t is_null;
  uint8_t converted;
  std::string bytes;
};

void Fill(const Sample& sample, TExpToken& node) {
  node.SetValueSize(static_cast<uint32_t>(sample.bytes.size()));
  std::memcpy(node.Value(), sample.bytes.data(), sample.bytes.size());
  node.DataType = sample.type;
  node.SubType = sample.sub_type;
  node.Scale = sample.scale;
  node.IsNull = sample.is_null;
  node.Converted = sample.converted;
}

std::string LE(uint64_t value, size_t width) {
  std::string bytes(8, '\0');
  platform::StoreLE64(bytes.data(), value);
  bytes.resize(width);
  return bytes;
}

// Every kind of value comes back as it went in: type, sub-type, scale,
// flags, logical size and bytes, whether its bytes lie in the entry or in
// the arena, interleaved, after the node that gave them changed, and after
// a clear and a refill. A fixed-size value whose node never set its
// logical size keeps its fixed size of bytes.
TEST(SubQueryValueList, GivesEveryValueBackAsItWasKept) {
  const std::string long_text = std::string(3000, 'x') + '\0';
  std::string bcd(34, '\0');
  bcd[0] = 5;
  bcd[1] = 2;
  bcd[2] = 0x12;
  bcd[33] = 0x7f;
  const std::vector<Sample> samples = {
      {kTypeInteger, kSubTypeNone, 0, 0, 0, LE(static_cast<uint64_t>(-7), 4)},
      {kTypeSmallInt, kSubTypeNone, 0, 0, 1, LE(0x8001, 2)},
      {kTypeLargeInt, kSubTypeAutoInc, 0, 0, 0, LE(0x8000000000000001ull, 8)},
      {kTypeString, kSubTypeNone, 0, 0, 0, std::string("ab\0", 3)},
      {kTypeString, kSubTypeFixedChar, 0, 0, 0, std::string("eight ch\0", 9)},
      {kTypeString, kSubTypeNone, 0, 0, 0, long_text},
      {kTypeFloat, kSubTypeMoney, 0, 0, 0, LE(0x400921fb54442d18ull, 8)},
      {kTypeBcd, kSubTypeNone, 2, 0, 0, bcd},
      {kTypeString, kSubTypeNone, 0, 1, 0, std::string("\0", 1)},  // NULL keeps its type
      {kTypeInteger, kSubTypeNone, 0, 1, 0, LE(0, 4)},
      {kTypeBlob, kSubTypeMemo, 0, 0, 0, std::string("blob\0bytes", 10)},
      {kTypeString, kSubTypeNone, 0, 0, 0, std::string()},
  };
  TSubQueryValueList list;
  TExpToken node;
  TExpToken back;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (const Sample& sample : samples) {
      Fill(sample, node);
      list.Add(node);
      std::memset(node.Value(), 0x5a, node.ValueCapacity());  // the list owns its copy
    }
    ASSERT_EQ(list.Size(), samples.size());
    for (size_t i = samples.size(); i-- > 0;) {
      SCOPED_TRACE(i);
      const Sample& sample = samples[i];
      list.Load(i, back);
      EXPECT_EQ(back.DataType, sample.type);
      EXPECT_EQ(back.SubType, sample.sub_type);
      EXPECT_EQ(back.Scale, sample.scale);
      EXPECT_EQ(back.IsNull, sample.is_null);
      EXPECT_EQ(list.IsNull(i), sample.is_null != 0);
      EXPECT_EQ(back.Converted, sample.converted);
      ASSERT_EQ(back.ValueSize(), sample.bytes.size());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Value()), sample.bytes.size()), sample.bytes);
    }
    list.Clear();
    EXPECT_EQ(list.Size(), 0u);
  }

  // Logical size never set: the fixed size is kept.
  TExpToken unsized;
  unsized.DataType = kTypeFloat;
  platform::StoreLE64(unsized.Value(), 0x3ff0000000000000ull);
  list.Add(unsized);
  list.Load(0, back);
  EXPECT_EQ(platform::LoadLE64(back.Value()), 0x3ff0000000000000ull);
  EXPECT_EQ(back.ValueSize(), 0u);
}

// An integer kept in a form comes back as a node of that form holding it,
// in the entry or loaded straight from the form.
TEST(SubQueryValueList, KeepsIntegersInTheirForm) {
  struct Case {
    TValueForm form;
    int64_t integer;
    uint64_t bytes;  // the value's bytes, little-endian, form.Size of them
  } cases[] = {
      {{2, kTypeSmallInt, kSubTypeNone, 0, 0}, -2, 0xfffe},
      {{2, kTypeWord, kSubTypeNone, 0, 1}, 65535, 0xffff},
      {{4, kTypeInteger, kSubTypeAutoInc, 0, 0}, 123456, 123456},
      {{8, kTypeLargeInt, kSubTypeNone, 0, 0}, INT64_MIN + 5, 0x8000000000000005ull},
  };
  TSubQueryValueList list;
  TExpToken back;
  for (const Case& c : cases) list.AddInteger(c.integer, c.form);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    for (const bool straight : {false, true}) {
      if (straight) {
        TSubQueryValueList::LoadInteger(c.integer, c.form, back);
      } else {
        list.Load(i, back);
      }
      EXPECT_EQ(TValueForm::Of(back), c.form);
      EXPECT_EQ(back.IsNull, 0);
      uint64_t bytes = 0;
      std::memcpy(&bytes, back.Value(), c.form.Size);
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

}  // namespace
}  // namespace engine
