// One record of a data file, cached by the buffer cache: the whole record,
// its 25-byte header included (all integers little-endian):
//
//   +0  u8   status: 1 = deleted (in the free-record chain); any other value
//            = active
//   +1  u32  deleted: the next record of the free chain (0 = end);
//            active: the record's own physical number
//   +5  u32  RecordID, the identity handed out when the record was added
//   +9  16   RecordHash, the MD5 digest of the record's field area
//
// The fields follow from offset 25, each a presence byte and its data.
// On disk an encrypted table's records are enciphered whole, header
// included; in the buffer they are plain.
#pragma once

#include <cstdint>

#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/io/buffer.h"

namespace engine {

class TDataFile;

inline constexpr size_t kRecordHeaderSize = 25;
inline constexpr uint8_t kRecordDeleted = 1;
// RecordIDs run from 1 to this; a table whose counter has reached it is
// found damaged by a verification (it can hand out no new one).
inline constexpr int32_t kMaxRecordID = 2147483647;

class TRecord final : public TBuffer {
 public:
  explicit TRecord(TDataFile& owner);

  // Deciphers (when encrypted) as it loads, enciphers as it stores; both
  // leave the buffer clean.
  void ReadFrom(const uint8_t* image) override;
  void WriteTo(uint8_t* image) override;

  uint8_t GetStatus() const { return Data()[0]; }
  void SetStatus(uint8_t status);
  // The free-chain link of a deleted record; 0 for an active one.
  uint32_t GetNextFreeRecord() const;
  void SetNextFreeRecord(uint32_t record);
  // Stores the record's own number at +1 without making the buffer dirty:
  // a new record takes its number when it is allocated, before any change.
  void SetPhysicalNumber(uint32_t number);
  uint32_t GetRecordID() const;
  void SetRecordID(uint32_t id);
  TMD5Digest GetRecordHash() const;
  void SetRecordHash(const TMD5Digest& hash);

 private:
  TDataFile& file_;
};

}  // namespace engine
