/*
 * Checks HmacMD5 against published digests and SameDigestConstantTime against digests that differ
 * in one byte. Messages are passed as lists of byte spans, so each case runs once with the whole
 * text and once with the text cut in two.
 */
#include "engine/foundation/crypto/hmac_md5.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace engine {
namespace {

// Writes the high half of each byte first, so 0x0b becomes "0b" and a digest gives 32 lower-case
// digits to compare with the published text.
std::string HmacHex(const TMD5Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The span only points into the text, which must outlive it; the length comes from the view, so
// zero bytes count too.
std::span<const uint8_t> TextBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The published test cases, the key longer than a block among them; the
// message split in two parts must give the same digest as in one.
TEST(HmacMD5, PublishedTestCases) {
  struct Case {
    std::vector<uint8_t> key;
    std::string data;
    const char* digest;
  };
  const Case cases[] = {
      {std::vector<uint8_t>(16, 0x0b), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::vector<uint8_t>(16, 0xaa), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {std::vector<uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HmacHex(HmacMD5(c.key, {TextBytes(c.data)})), c.digest) << c.data;
    const std::string_view data = c.data;
    // Cuts after three bytes, "Hi " and "There" for the first case. Each message needs at least
    // three bytes, or substr(3) throws.
    EXPECT_EQ(HmacHex(HmacMD5(c.key, {TextBytes(data.substr(0, 3)), TextBytes(data.substr(3))})), c.digest) << c.data;
  }
}

TEST(HmacMD5, ConstantTimeCompareFindsAnyDifference) {
  const TMD5Digest a = MD5String("a");
  EXPECT_TRUE(SameDigestConstantTime(a, a));
  for (size_t i = 0; i < a.size(); ++i) {
    TMD5Digest b = a;
    // Flipping a bit always changes the byte, so each of the positions is shown to count.
    b[i] ^= 0x80;
    EXPECT_FALSE(SameDigestConstantTime(a, b)) << i;
  }
}

}  // namespace
}  // namespace engine
