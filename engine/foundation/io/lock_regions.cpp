/*
 * Computes where byte-range locks lie: FileSizeLimits turns the switch into a top offset and table
 * limits, and ComputeLockRegionLayout subtracts the regions downwards from that top.
 */
#include "engine/foundation/io/lock_regions.h"

namespace engine {

TFileSizeLimits FileSizeLimits(bool large_file_support) {
  if (large_file_support) return {9223372036854775807ull, 128000000000ull, 1000000000};
  return {4294967295ull, 4000000000ull, 200000000};
}

TLockRegionLayout ComputeLockRegionLayout(bool large_file_support) {
  const TFileSizeLimits limits = FileSizeLimits(large_file_support);
  TLockRegionLayout layout;
  layout.LockFileTop = limits.Top;
  layout.DataFileTop = limits.Top;
  // Each value from the ones before it.
  layout.LockFileRegionSize = 65535;
  layout.TableSlotCount = 4096;
  layout.ReadRegionSize = 65535;
  layout.WriteRegionSize = 65535;
  layout.AllWriteRegionsSize = layout.TableSlotCount * layout.WriteRegionSize;
  layout.MaxCount = static_cast<uint64_t>(limits.MaxRecordCount);
  layout.TransactionBase = layout.LockFileTop - layout.LockFileRegionSize;
  layout.ReadBase = layout.TransactionBase - layout.TableSlotCount;
  layout.WriteBase = layout.ReadBase;
  layout.ThirdBase = layout.ReadBase;
  // Without large files this is 4,294,967,295 - 200,000,000 = 4,094,967,295, above the
  // 4,000,000,000 bytes a table file may reach, so record locks stay clear of data.
  layout.SemaphoreBase = layout.DataFileTop - layout.MaxCount;
  layout.SemaphoreCount = 1024;
  return layout;
}

}  // namespace engine
