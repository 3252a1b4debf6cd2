/*
 * Takes a cursor and two flags and returns without using any of them.
 */
#include "engine/cursors/upgrade_repair.h"

#include "engine/cursors/data_cursor.h"

namespace engine {

void RepairUpgradedTable(TDataCursor& cursor, bool relay_stepped, bool relay_log) {
  (void)cursor;
  (void)relay_stepped;
  (void)relay_log;
}

}  // namespace engine
