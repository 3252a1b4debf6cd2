// Where the engine's byte-range locks lie.
//
// Processes sharing a database directory coordinate only through byte-range
// locks far beyond the end of the real data: in the directory's lock file and
// in each table's data file. Every process must compute the same offsets, so
// the layout is fixed at engine start-up from one switch, LargeFileSupport,
// and all processes sharing a directory must run with the same switch.
//
// The top of the lock space is 2^63 - 1 with large-file support and
// 2^32 - 1 without. Below it:
//   lock file:  its own region [Top - 65,535, Top);
//               the transaction byte of table slot s (1..4,096) at
//               (Top - 65,535) - s;
//               the read and the write region of slot s, both
//               [(Top - 65,535 - 4,096) - s x 65,535, + 65,535);
//               the database-wide write lock
//               [(Top - 65,535 - 4,096) - 4,096 x 65,535, Top - 65,535 - 4,096).
//   data file:  record n (1..MaxCount) at the byte Top - n; the whole-table
//               lock [Top - MaxCount, Top); semaphore n (1..1,024) at
//               (Top - MaxCount) - n.
#pragma once

#include <cstdint>

namespace engine {

// The fourteen values of the layout, in the order the engine keeps them.
struct TLockRegionLayout {
  uint64_t LockFileTop = 0;
  uint64_t DataFileTop = 0;
  uint64_t LockFileRegionSize = 0;   // 65,535
  uint64_t TableSlotCount = 0;       // 4,096
  uint64_t ReadRegionSize = 0;       // 65,535 per slot
  uint64_t WriteRegionSize = 0;      // 65,535 per slot
  uint64_t AllWriteRegionsSize = 0;  // slot count x write region size
  uint64_t MaxCount = 0;             // records of a table; whole-table lock length
  uint64_t TransactionBase = 0;      // Top - 65,535
  uint64_t ReadBase = 0;             // Top - 65,535 - 4,096
  uint64_t WriteBase = 0;            // equal to ReadBase
  uint64_t ThirdBase = 0;            // equal to ReadBase
  uint64_t SemaphoreBase = 0;        // data file top - MaxCount
  uint64_t SemaphoreCount = 0;       // 1,024

  // The lock file's own region.
  uint64_t LockFileRegionStart() const { return LockFileTop - LockFileRegionSize; }
  uint64_t TransactionByte(uint32_t slot) const { return TransactionBase - slot; }
  uint64_t ReadRegionStart(uint32_t slot) const { return ReadBase - slot * ReadRegionSize; }
  uint64_t WriteRegionStart(uint32_t slot) const { return WriteBase - slot * WriteRegionSize; }
  uint64_t DatabaseWriteLockStart() const { return WriteBase - AllWriteRegionsSize; }
  uint64_t RecordByte(uint32_t record) const { return DataFileTop - record; }
  uint64_t TableLockStart() const { return DataFileTop - MaxCount; }
  uint64_t SemaphoreByte(uint32_t semaphore) const { return SemaphoreBase - semaphore; }
};

// The limits LargeFileSupport chooses.
struct TFileSizeLimits {
  uint64_t Top = 0;               // 2^63 - 1 or 2^32 - 1
  uint64_t MaxTableFileSize = 0;  // 128,000,000,000 or 4,000,000,000 bytes
  int32_t MaxRecordCount = 0;     // 1,000,000,000 or 200,000,000
};

TFileSizeLimits FileSizeLimits(bool large_file_support);
TLockRegionLayout ComputeLockRegionLayout(bool large_file_support);

}  // namespace engine
