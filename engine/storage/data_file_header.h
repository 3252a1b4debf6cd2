// The 512-byte header of a table's data file, stored in plain even when the
// table is encrypted (all integers little-endian):
//
//   +0    u32  change counter: raised by every header write and every
//              header change mark; other processes compare it to learn that
//              the table changed
//   +4    u32  write mark: 0, or the mark of the last journaled write
//              (commit_journal.h): bit 31 set while the write is in
//              progress, bit 30 while its commit record decides (either:
//              the table may be settled only by that write's journal),
//              neither once done. Older programs took it as reserved and
//              ignore it
//   +8    u8   format version, 6
//   +9    16   MD5 digest of the signature of the engine that made the file
//   +25   u32  first record of the free-record chain, 0 when empty
//   +29   u32  next physical record number (physical records + 1)
//   +33   u32  last RecordID handed out
//   +37   u32  last autoincrement value
//   +41   u32  record count (active records)
//   +45   u16  record size (a multiple of 8)
//   +47   u16  field count (at most 1,024)
//   +49   u16  BLOB field count (at most 128)
//   +51   u32  BLOB block size of the table's BLOB file
//   +55   u32  the counter of full-text index entries and BLOB stamps
//   +59   u32  index page size of the table's index file
//   +63   f64  time of the last header write: a date-time minus 693,594
//              (negative for any date after the year 0001)
//   +71   101  table description: length byte + up to 100 characters
//   +172  u8   encrypted flag: records, definitions, index and BLOB data are
//              enciphered with the table password
//   +173  16   MD5 digest of the table password, enciphered with that
//              password's own key as two chained 8-byte blocks; zero when
//              not encrypted
//   +189  u32  locale identifier (0 = byte order)
//   +193  u16  user major version
//   +195  u16  user minor version
//   +197  u8   changed mark of the writer's memory image: written as the
//              image holds it (1 after a change), cleared in memory after
//              every read and write; meaningless to a reader
//   +198  314  reserved, zero
//
// Then the field definitions (768 bytes each, core/field_definition.h) and
// the records: record n starts at 512 + 768 x field count + (n - 1) x record
// size. Every record starts with a 25-byte header (record.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

inline constexpr size_t kDataHeaderSize = 512;
inline constexpr uint8_t kDataFileVersion = 6;
inline constexpr uint16_t kMaxTableFields = 1024;
inline constexpr uint16_t kMaxBlobFields = 128;
inline constexpr uint32_t kMaxRecordSize = 65534;
inline constexpr uint32_t kMaxHeaderCounter = 2147483647;
inline constexpr uint16_t kMaxSemaphores = 1024;
inline constexpr size_t kMaxTableDescriptionLength = 100;
// The write mark's states (commit_journal.h): a write in progress, a write
// whose files are all written and whose commit record decides; without
// either bit, done. The rest is the write's salt.
inline constexpr uint32_t kWriteMarkInProgress = 0x80000000u;
inline constexpr uint32_t kWriteMarkWritten = 0x40000000u;
inline constexpr uint32_t kWriteMarkSalt = 0x3FFFFFFFu;
// Date-times are stored less this many days: the distance between the
// platform's day 0 (1899-12-30) and 0001-01-01.
inline constexpr double kStoredDateTimeDelta = 693594.0;

namespace data_header {
inline constexpr size_t kChangeCount = 0;
inline constexpr size_t kWriteMark = 4;
inline constexpr size_t kVersion = 8;
inline constexpr size_t kSignatureDigest = 9;
inline constexpr size_t kFreeRecordHead = 25;
inline constexpr size_t kNextPhysicalRecord = 29;
inline constexpr size_t kLastRecordID = 33;
inline constexpr size_t kLastAutoInc = 37;
inline constexpr size_t kRecordCount = 41;
inline constexpr size_t kRecordSize = 45;
inline constexpr size_t kFieldCount = 47;
inline constexpr size_t kBlobFieldCount = 49;
inline constexpr size_t kBlobBlockSize = 51;
inline constexpr size_t kTextIndexCounter = 55;
inline constexpr size_t kIndexPageSize = 59;
inline constexpr size_t kLastUpdated = 63;
inline constexpr size_t kDescription = 71;
inline constexpr size_t kEncrypted = 172;
inline constexpr size_t kPasswordDigest = 173;
inline constexpr size_t kLocaleID = 189;
inline constexpr size_t kMajorVersion = 193;
inline constexpr size_t kMinorVersion = 195;
inline constexpr size_t kChangedMark = 197;
}  // namespace data_header

}  // namespace engine
