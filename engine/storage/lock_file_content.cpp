/*
 * Packs and unpacks the lock file's table list: a writer builds the whole content at once, while a
 * reader checks the length field first and then hands the bytes it covers to the name parser.
 */
#include "engine/storage/lock_file_content.h"

#include <algorithm>

#include "platform/byte_order.h"

namespace engine {

uint32_t NextLockFileCounter(uint32_t counter) {
  return counter >= kMaxLockFileCounter ? 1 : counter + 1;
}

void BuildLockFileContent(uint32_t counter, const std::vector<std::string>& names, std::vector<uint8_t>& out) {
  size_t list_size = 0;
  for (const std::string& name : names) list_size += 1 + std::min<size_t>(name.size(), 255);
  out.assign(kLockFileHeaderSize + list_size, 0);
  platform::StoreLE32(out.data(), counter);
  // One name "AB" makes a list of 3 bytes, so L is 7 and the whole content 11 bytes.
  platform::StoreLE32(out.data() + 4, static_cast<uint32_t>(4 + list_size));
  uint8_t* at = out.data() + kLockFileHeaderSize;
  for (const std::string& name : names) {
    const size_t length = std::min<size_t>(name.size(), 255);
    *at++ = static_cast<uint8_t>(length);
    std::copy_n(name.data(), length, at);
    at += length;
  }
}

bool LockFileLengthValid(uint32_t length, uint64_t file_size) {
  // The test for at least 4 bytes comes before the subtraction, which would wrap around for a
  // shorter file.
  return length >= 4 && length <= kMaxLockFileLength && file_size >= 4 && length <= file_size - 4;
}

bool ParseLockFileNames(std::span<const uint8_t> list, std::vector<std::string>& names) {
  names.clear();
  size_t at = 0;
  while (at < list.size()) {
    const size_t length = list[at];
    // `at` is below the list size here, so the unsigned subtraction cannot wrap.
    if (length > list.size() - at - 1) return false;
    if (names.size() == kMaxTableSlots) return false;
    names.emplace_back(reinterpret_cast<const char*>(list.data() + at + 1), length);
    at += 1 + length;
  }
  return true;
}

}  // namespace engine
