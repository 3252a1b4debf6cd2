// The data file header of table versions 0 to 5: the first 127 bytes of
// an old data file, followed directly by the field definitions (all
// integers little-endian; texts a length byte and the characters):
//
//   +0    u32  change counter
//   +4    u32  BLOB block size
//   +8    u8   table version (0..5)
//   +9    u32  free-record chain head
//   +13   u32  next physical record number
//   +17   u32  last counter value (RecordID and autoincrement alike)
//   +21   u16  record size
//   +23   u16  field count
//   +25   u16  BLOB field count
//   +27   f64  last update
//   +35   51   description: length byte + up to 50 characters (scrambled
//              when encrypted)
//   +86   u8   encrypted
//   +87   16   password: length byte + up to 15 characters (scrambled)
//   +103  u16  locale language
//   +105  u16  locale sort identifier
//   +107  u16  user major version
//   +109  u16  user minor version
//   +112  u32  BLOB stamp counter (versions 4 and 5)
//
// Scrambled texts: their characters (not the length byte) under
// XorScramble with the fixed seed of old texts below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine::legacy_header {

inline constexpr size_t kSize = 127;
inline constexpr size_t kChangeCount = 0;
inline constexpr size_t kBlobBlockSize = 4;
inline constexpr size_t kVersion = 8;
inline constexpr size_t kFreeRecordHead = 9;
inline constexpr size_t kNextPhysicalRecord = 13;
inline constexpr size_t kLastCounter = 17;
inline constexpr size_t kRecordSize = 21;
inline constexpr size_t kFieldCount = 23;
inline constexpr size_t kBlobFieldCount = 25;
inline constexpr size_t kLastUpdated = 27;
inline constexpr size_t kDescription = 35;
inline constexpr size_t kDescriptionWidth = 50;
inline constexpr size_t kEncrypted = 86;
inline constexpr size_t kPassword = 87;
inline constexpr size_t kPasswordWidth = 15;
inline constexpr size_t kLocaleLanguage = 103;
inline constexpr size_t kLocaleSort = 105;
inline constexpr size_t kMajorVersion = 107;
inline constexpr size_t kMinorVersion = 109;
inline constexpr size_t kBlobStampCounter = 112;

// The fixed seed of old password and description texts.
inline constexpr uint8_t kTextSeedLow = 0x3C;
inline constexpr uint8_t kTextSeedHigh = 0xC3;
// The fixed seed of all other old table data: the field definitions (one
// buffer), each record, the index header, each parameter page, the BLOB
// header, and each BLOB block's 18-byte header and its data (two buffers).
inline constexpr uint8_t kDataSeedLow = 0x5A;
inline constexpr uint8_t kDataSeedHigh = 0xA7;

}  // namespace engine::legacy_header
