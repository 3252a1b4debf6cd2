/*
 * Turns eight bytes from SecureRandomBytes into sixteen hex digits, high half of each byte first,
 * so 0x05 becomes "05".
 */
#include "platform/random_name.h"

#include <array>
#include <cstdint>

#include "platform/secrets.h"

namespace platform {

std::string RandomNameText() {
  std::array<uint8_t, 8> bytes{};
  SecureRandomBytes(bytes);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace platform
