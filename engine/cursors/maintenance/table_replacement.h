// Putting a rebuilt table in the place of the one it replaces.
//
// Optimise, alter and a copy into a table build the new table completely
// under a work name in the same directory. The swap then runs so that at
// every instant a complete table is reachable under the table's name, also
// for a program that finds the swap half done after this one died:
//   1. the work table's files are forced to the device;
//   2. the intent record naming every move is written and forced to the
//      device, and the folder synced (replacement_intent.h);
//   3. the old table's files are renamed aside: to the backup names
//      (".dbk", ".ibk", ".bbk"; an earlier backup first moves to a fresh
//      temporary name) or, without a backup, to a fresh temporary name, so
//      an earlier backup survives;
//   4. the work table's files are renamed to the table's names;
//   5. the folder is synced;
//   6. the record is deleted and the folder synced; only then the files
//      under the temporary name (the old table's without a backup, else the
//      earlier backup's) are deleted and the folder synced again.
// A failure in steps 1-5 moves every file back where it was (the work
// table stays under its work name for the caller to drop, an earlier
// backup under the backup names), deletes the record and raises; neither
// the old table nor an earlier backup is deleted before the new table is in
// place. A failure in step 6 leaves a file too many and is reported, not
// raised. A program that dies in steps 3-6 leaves the record: the next
// opener of the table finishes the swap.
//
// Keeping writers out: the operation holds a TReplacementHold on the
// table's name from before it closes the old table until the swap is done.
//
// Both tables must be closed; a table object of either name that is in
// use refuses the swap with 11013 (an idle one that the directory keeps
// open is closed for good first). A table of that name need not exist: the
// work table then only takes the name.
#pragma once

#include <string>
#include <string_view>

namespace engine {

class TDataDirectory;
class TDataTableLocks;

// The table's write lock in the directory's lock file, held for the life of
// the object: every program and session that opens the table waits for it
// (TDataTable::Open takes the table's read lock before it opens a file), so
// none opens the old files once the operation has closed them, and none
// finds the name between the renames. Taken while the operation still holds
// the table exclusively. Nothing for a directory without a lock layer.
// Raises 10227 when the lock cannot be had.
class TReplacementHold {
 public:
  TReplacementHold(TDataDirectory& directory, std::string_view table_name);
  ~TReplacementHold();  // gives the lock back; a failure is reported
  TReplacementHold(const TReplacementHold&) = delete;
  TReplacementHold& operator=(const TReplacementHold&) = delete;

 private:
  TDataTableLocks* entry_ = nullptr;
  bool took_ = false;
};

void ReplaceTableFiles(TDataDirectory& directory, std::string_view table_name, std::string_view work_name,
                       bool keep_backup);

}  // namespace engine
