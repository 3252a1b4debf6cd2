/*
 * Checks the arithmetic that places the engine's byte-range locks near the top of the file offset
 * range, for small and large file support, and then how an engine's start and shutdown use it. The
 * first test compares the layout with literal numbers and shows that neighbouring regions meet
 * exactly. The start-up tests pass a factory to the engine and count how often it makes a server.
 * Layout, limits and server follow the switches as they stand when Startup is called.
 */
#include "engine/foundation/io/lock_regions.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "engine/foundation/io/base_file.h"
#include "engine/foundation/core/data_engine.h"

namespace engine {

// The server lives above the foundation; this stand-in records what the
// engine hands it.
class TDataServer {
 public:
  // The initializer sets the member from the parameter of the same name, so the test can later
  // read back the settings the engine passed on.
  explicit TDataServer(const TServerSettings& settings) : settings(settings) {}
  TServerSettings settings;
};

namespace {

TEST(LockRegions, LayoutForBothFileSizeSettings) {
  struct Case {
    bool large;
    uint64_t top, transaction_base, read_base, semaphore_base, database_write_start, max_count, max_file_size;
  };
  // With small files, for example, the semaphore base is the top less the record count: 4294967295
  // - 200000000 = 4094967295. The large row follows the same sums from its own top.
  const Case cases[] = {
      {false, 4294967295ull, 4294901760ull, 4294897664ull, 4094967295ull, 4026466304ull, 200000000ull, 4000000000ull},
      {true, 9223372036854775807ull, 9223372036854710272ull, 9223372036854706176ull, 9223372035854775807ull,
       9223372036586274816ull, 1000000000ull, 128000000000ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.large);
    const TLockRegionLayout l = ComputeLockRegionLayout(c.large);
    const TFileSizeLimits limits = FileSizeLimits(c.large);
    EXPECT_EQ(l.LockFileTop, c.top);
    EXPECT_EQ(l.DataFileTop, c.top);
    EXPECT_EQ(l.LockFileRegionSize, 65535u);
    EXPECT_EQ(l.TableSlotCount, 4096u);
    EXPECT_EQ(l.ReadRegionSize, 65535u);
    EXPECT_EQ(l.WriteRegionSize, 65535u);
    // 4096 slots of 65535 bytes each: 4096 * 65535 = 268431360.
    EXPECT_EQ(l.AllWriteRegionsSize, 268431360u);
    EXPECT_EQ(l.MaxCount, c.max_count);
    EXPECT_EQ(l.TransactionBase, c.transaction_base);
    EXPECT_EQ(l.ReadBase, c.read_base);
    EXPECT_EQ(l.WriteBase, c.read_base);
    EXPECT_EQ(l.ThirdBase, c.read_base);
    EXPECT_EQ(l.SemaphoreBase, c.semaphore_base);
    EXPECT_EQ(l.SemaphoreCount, 1024u);
    EXPECT_EQ(l.DatabaseWriteLockStart(), c.database_write_start);
    EXPECT_EQ(limits.MaxTableFileSize, c.max_file_size);
    EXPECT_EQ(static_cast<uint64_t>(limits.MaxRecordCount), c.max_count);

    // The regions tile without overlap: write regions of slots 4096..1, then
    // the transaction bytes, then the lock file's own region up to the top;
    // the record bytes, then the semaphores below the whole-table lock.
    EXPECT_EQ(l.WriteRegionStart(4096), l.DatabaseWriteLockStart());
    // For small files slot 1 starts at 4294832129 and ends at 4294897664, which is the transaction
    // byte of slot 4096. Slots count downwards, so higher numbers lie at lower offsets.
    EXPECT_EQ(l.WriteRegionStart(1) + l.WriteRegionSize, l.TransactionByte(4096));
    EXPECT_EQ(l.TransactionByte(1) + 1, l.LockFileRegionStart());
    EXPECT_EQ(l.LockFileRegionStart() + l.LockFileRegionSize, l.LockFileTop);
    // Record bytes also count down from the top, so the highest record number lands on the start
    // of the whole-table lock, and the semaphores begin one byte below it.
    EXPECT_EQ(l.RecordByte(static_cast<uint32_t>(l.MaxCount)), l.TableLockStart());
    EXPECT_EQ(l.SemaphoreByte(1) + 1, l.TableLockStart());
  }
  const TLockRegionLayout small = ComputeLockRegionLayout(false);
  // 4094967295 - 1024, the lowest semaphore byte.
  EXPECT_EQ(small.SemaphoreByte(1024), 4094966271u);
  EXPECT_EQ(small.RecordByte(1), 4294967294u);
}

TEST(EngineStartup, FixesTheLayoutAtEachStartAndMakesAServerOnlyForAServerEngine) {
  TDataEngine engine;
  int servers_made = 0;
  // Counting in the factory lets the test tell a server that was kept from one that was made anew.
  engine.SetServerFactory([&](TDataEngine&, const TServerSettings& settings) {
    ++servers_made;
    return std::make_shared<TDataServer>(settings);
  });
  engine.Startup("lockfile.lck");
  EXPECT_TRUE(engine.Active());
  EXPECT_EQ(engine.LockFileName, "lockfile.lck");
  EXPECT_EQ(engine.LockRegions().LockFileTop, 4294967295u);
  EXPECT_EQ(engine.MaxRecordCount(), 200000000);
  EXPECT_EQ(engine.Server(), nullptr);  // a client engine never makes one
  EXPECT_FALSE(engine.Windows95);
  engine.Shutdown();
  EXPECT_FALSE(engine.Active());

  // The switch takes effect at the next start.
  engine.LargeFileSupport = true;
  engine.ServerEngine = true;
  TServerSettings settings;
  settings.ServerName = "DBSRVR";
  settings.ServerMainPort = 12005;
  // The lock file name is cut to 255 characters, here from 300. The second start also picks up the
  // two switches set above.
  engine.Startup(std::string(300, 'x'), settings);
  EXPECT_EQ(engine.LockFileName.size(), 255u);
  EXPECT_EQ(engine.LockRegions().DataFileTop, 9223372036854775807u);
  EXPECT_EQ(engine.MaxTableFileSize(), 128000000000u);
  ASSERT_NE(engine.Server(), nullptr);
  EXPECT_EQ(engine.Server()->settings.ServerName, "DBSRVR");
  {
    // A start while the server exists keeps it.
    TDataServer* before = engine.Server();
    // Started again without a shutdown: the pointer must stay the same and the factory must not
    // run a second time.
    engine.Startup("duveze.lck", settings);
    EXPECT_EQ(engine.Server(), before);
  }
  EXPECT_EQ(servers_made, 1);
  engine.Shutdown();
  EXPECT_EQ(engine.Server(), nullptr);
}

TEST(EngineStartup, RandomNumbersStayInRange) {
  TDataEngine engine;
  engine.Startup("duveze.lck");
  // A range of zero has no valid result below it, so 0 is the defined answer.
  EXPECT_EQ(engine.Random(0), 0u);
  std::set<uint32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t value = engine.Random(10);
    ASSERT_LT(value, 10u);
    seen.insert(value);
  }
  // In 2000 draws the chance that one of the ten values never appears is negligible, so a smaller
  // set means the generator doesn't cover its range.
  EXPECT_EQ(seen.size(), 10u);
}

}  // namespace
}  // namespace engine
