// Putting a rebuilt table in the place of the one it replaces.
//
// Optimise, alter and a copy over an existing table build the new table
// completely under a work name in the same directory. The swap then runs
// so that at every instant a complete table exists on disk:
//   1. the work table's files are forced to the device and the folder
//      synced;
//   2. the old table's files are renamed aside: to the backup names
//      (".dbk", ".ibk", ".bbk"; an earlier backup first moves to a fresh
//      temporary name) or, without a backup, to a fresh temporary name, so
//      an earlier backup survives;
//   3. the work table's files are renamed to the table's names;
//   4. the folder is synced;
//   5. only then the files under the temporary name (the old table's
//      without a backup, else the earlier backup's) are deleted and the
//      folder synced again.
// A failure in steps 1-4 moves every file back where it was (the work
// table stays under its work name for the caller to drop, an earlier
// backup under the backup names) and raises; neither the old table nor an
// earlier backup is deleted before the new table is in place. A failure in
// step 5 leaves a file too many and is reported, not raised.
//
// Recovery after a crash in the swap: while the table's data file is
// under its name, the files under its name are one complete table (the
// old one before step 2, the new one after step 3: the data file leaves
// first and arrives last). Without it, the files set aside are the old
// table's and belong back over the table's names.
//
// Both tables must be closed; a table object of either name that is in
// use refuses the swap with 11013 (an idle one that the directory keeps
// open is closed for good first).
#pragma once

#include <string_view>

namespace engine {

class TDataDirectory;

void ReplaceTableFiles(TDataDirectory& directory, std::string_view table_name, std::string_view work_name,
                       bool keep_backup);

}  // namespace engine
