/*
 * Checks that each store lays its bytes out in a fixed order and that the matching load reads the
 * value back, reusing one buffer for all widths.
 */
#include "platform/byte_order.h"

#include <gtest/gtest.h>

#include <array>

namespace platform {
namespace {

TEST(ByteOrder, StoredBytesAreFixedWhateverTheMachine) {
  uint8_t b[8] = {};
  StoreLE16(b, 0x0102);
  EXPECT_EQ(b[0], 0x02);
  EXPECT_EQ(b[1], 0x01);
  EXPECT_EQ(LoadLE16(b), 0x0102);

  StoreLE32(b, 0x01020304u);
  EXPECT_EQ((std::array<uint8_t, 4>{b[0], b[1], b[2], b[3]}), (std::array<uint8_t, 4>{4, 3, 2, 1}));
  EXPECT_EQ(LoadLE32(b), 0x01020304u);
  StoreBE32(b, 0x01020304u);
  EXPECT_EQ((std::array<uint8_t, 4>{b[0], b[1], b[2], b[3]}), (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(LoadBE32(b), 0x01020304u);

  // The eight bytes all differ, so a swapped pair shows: b[0] holds 8 and b[7] holds 1.
  StoreLE64(b, 0x0102030405060708ull);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b[i], 8 - i);
  EXPECT_EQ(LoadLE64(b), 0x0102030405060708ull);

  // 1.0 is 3FF0000000000000 in IEEE 754.
  StoreLEDouble(b, 1.0);
  EXPECT_EQ(b[7], 0x3F);
  EXPECT_EQ(b[6], 0xF0);
  EXPECT_EQ(LoadLEDouble(b), 1.0);
}

}  // namespace
}  // namespace platform
