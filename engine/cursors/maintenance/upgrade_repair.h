// The closing step of a table upgrade: the repair that rebuilds every index
// of the converted files, stamps each BLOB block with the stamp of the
// record that refers to it and sets the header counters (the converted data
// header holds a record count of 0). Called only on a complete set of
// converted files, with the cursor closed.
#pragma once

namespace engine {

class TDataCursor;

void RepairUpgradedTable(TDataCursor& cursor, bool relay_stepped, bool relay_log);

}  // namespace engine
