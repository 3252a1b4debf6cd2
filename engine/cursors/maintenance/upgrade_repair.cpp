/*
 * Runs the cursor's table repair with fixed upgrade options; only the relay flags vary.
 */
#include "engine/cursors/maintenance/upgrade_repair.h"

#include "engine/cursors/data_cursor.h"

namespace engine {

void RepairUpgradedTable(TDataCursor& cursor, bool relay_stepped, bool relay_log) {
  // Any exception passes to the caller.
  cursor.RepairTable(/*verify_only=*/false, /*upgrading=*/true, relay_stepped, relay_log,
                     /*force_index_rebuild=*/true);
}

}  // namespace engine
