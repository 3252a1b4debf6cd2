// The content of a database directory's lock file, which gives every table
// of the directory a slot number (all integers little-endian):
//
//   +0  u32  change counter: 1 .. 2,147,483,647, then 1 again; 0 only in a
//            file being created
//   +4  u32  L = 4 + the byte length of the name list
//   +8  L-4  the table names in slot order, slot 1 first, each a short
//            string (a length byte, then that many characters)
//
// A table's slot is its 1-based position in the list. Names are only ever
// appended: a deleted or renamed table keeps its slot and old name. At most
// 4,096 slots exist (the lock-region layout has room for no more). The file
// is rewritten whole on each change and never truncated, so bytes beyond
// 4 + L mean nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace engine {

inline constexpr uint32_t kMaxLockFileCounter = 2147483647;
inline constexpr size_t kMaxTableSlots = 4096;
inline constexpr size_t kLockFileHeaderSize = 8;

// The counter after `counter`: 2,147,483,647 (or anything out of range) is
// followed by 1.
uint32_t NextLockFileCounter(uint32_t counter);

// The whole content for `counter` and `names` (each cut at 255 characters).
void BuildLockFileContent(uint32_t counter, const std::vector<std::string>& names, std::vector<uint8_t>& out);

// The largest L: 4,096 names of 255 characters.
inline constexpr uint32_t kMaxLockFileLength = 4 + kMaxTableSlots * 256;

// Whether L, read from a lock file of `file_size` bytes, is sound:
// 4 <= L <= file_size - 4, and no larger than 4,096 names can make it (so a
// damaged L never sizes an allocation).
bool LockFileLengthValid(uint32_t length, uint64_t file_size);

// Reads the name list (the L - 4 bytes after the header) into `names`.
// False, with `names` unspecified, when a name reaches past the list or
// there are more than 4,096 names.
bool ParseLockFileNames(std::span<const uint8_t> list, std::vector<std::string>& names);

}  // namespace engine
