/*
 * Converts single characters between Windows-1252 and Unicode and compares texts byte by byte. One
 * 32-entry array covers 0x80..0x9F and serves both directions. The case tables are built at
 * compile time, and the comparison that ignores case folds both texts through the upper one.
 */
#include "platform/cp1252.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Bytes 0x80..0x9F; the rest of the code page is Latin-1 (identity).
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

constexpr ByteTable MakeUpperTable() {
  ByteTable t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(b);
  for (int b = 'a'; b <= 'z'; ++b) t[b] = static_cast<uint8_t>(b - 0x20);
  // Small Latin-1 letters sit 0x20 above their capitals, so 0xE9 becomes 0xC9. The range stops
  // before 0xFF, whose capital is 0x9F and is set below.
  for (int b = 0xE0; b <= 0xFE; ++b)
    if (b != 0xF7) t[b] = static_cast<uint8_t>(b - 0x20);  // 0xF7 is the division sign
  t[0x9A] = 0x8A;
  t[0x9C] = 0x8C;
  t[0x9E] = 0x8E;
  t[0xFF] = 0x9F;
  return t;
}

constexpr ByteTable MakeLowerTable() {
  ByteTable t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(b);
  for (int b = 'A'; b <= 'Z'; ++b) t[b] = static_cast<uint8_t>(b + 0x20);
  for (int b = 0xC0; b <= 0xDE; ++b)
    if (b != 0xD7) t[b] = static_cast<uint8_t>(b + 0x20);  // 0xD7 is the multiplication sign
  t[0x8A] = 0x9A;
  t[0x8C] = 0x9C;
  t[0x8E] = 0x9E;
  t[0x9F] = 0xFF;
  return t;
}

constexpr ByteTable kUpper = MakeUpperTable();
constexpr ByteTable kLower = MakeLowerTable();

}  // namespace

char16_t Cp1252ToUnicode(uint8_t byte) {
  if (byte >= 0x80 && byte < 0xA0) return kHighControls[byte - 0x80];
  return byte;
}

bool UnicodeToCp1252(char32_t code_point, uint8_t& byte) {
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) {
    byte = static_cast<uint8_t>(code_point);
    return true;
  }
  // Only 0x80..0x9F and values above 0xFF get here. 0x20AC matches entry 0 and gives 0x80; 0x0080
  // is in no entry, so it fails and leaves the output byte untouched.
  for (int i = 0; i < 32; ++i) {
    if (kHighControls[i] == code_point) {
      byte = static_cast<uint8_t>(0x80 + i);
      return true;
    }
  }
  return false;
}

const ByteTable& Cp1252UpperTable() { return kUpper; }
const ByteTable& Cp1252LowerTable() { return kLower; }

int CompareCp1252Bytes(std::string_view a, std::string_view b, bool ignore_case) {
  const size_t n = std::min(a.size(), b.size());
  if (ignore_case) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t x = kUpper[static_cast<uint8_t>(a[i])];
      const uint8_t y = kUpper[static_cast<uint8_t>(b[i])];
      if (x != y) return x < y ? -1 : 1;
    }
  } else if (n > 0) {
    // memcmp compares unsigned bytes but promises only the sign of its result, hence the reduction
    // to -1 or 1.
    const int r = std::memcmp(a.data(), b.data(), n);
    if (r != 0) return r < 0 ? -1 : 1;
  }
  // The common part is equal, so length decides: "AB" sorts before "ABC".
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace platform
