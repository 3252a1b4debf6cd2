// The intent record of a file replacement: what makes swapping a table's
// files safe against a program that dies half-way.
//
// An operation that replaces a table's files (optimise, alter, a copy into
// a table, restore, repair) writes the new files completely beside the old
// ones under other names and forces them to the device. It then writes this
// record, forces it to the device and syncs the folder; only then does the
// first rename happen. The renames follow the record's order; once the last
// one is made the folder is synced, the record deleted, the folder synced
// again, and the files the record names as leaving are deleted. So while
// the record exists, the files named in it are in one of the states the
// moves pass through, and the next opener of the table can finish the swap
// (or undo it, when the new files are gone) before it opens anything.
//
// File: the table's name with the extension ".rpl" and its ASCII letters
// in lower case, in the table's directory (`ReplacementIntentFile`): one
// spelling, so that an opener looks for it with one lstat whatever case it
// gives the table's name. Little-endian, byte by byte:
//   0   4  signature "QVRI" (0x51 0x56 0x52 0x49)
//   4   2  format version, 1
//   6   2  M, the number of moves, 1..64
//   8   2  L, the number of leaving files, 0..64
//   10  .  M moves in the order they are made: the file's name before, then
//          its name after
//   .   .  L leaving files: deleted once every move is made
//   .   16 MD5 digest of every byte before it
// A name is one length byte (1..255) and that many bytes: a bare file name
// in the table's directory, never a path ("/", "\" and ":" are refused, as
// are "." and ".."). A record that is shorter or longer than this layout,
// or whose signature, version, counts, names or digest are wrong, was never
// completely written: no rename was made after it, so the opener deletes it
// and opens the table as it is.
//
// Rules the writer keeps, which let the opener find how far the swap came
// from what exists: every move's source exists when the record is written
// (absent files are left out of it), its target does not exist when the
// move is made (renames never replace), and a name that a move makes is
// never moved away by a later move. Then the moves made are exactly the
// leading moves whose target exists. The opener, holding the table's write
// lock (or being the only one who can reach the table), makes the moves not
// yet made when every file they need is there; otherwise (the new files
// were dropped after the operation failed) it undoes the moves made, the
// last first. Either way it syncs the folder, deletes the record and syncs
// again; after finishing it deletes the leaving files as well.
//
// Keeping others out: the operation holds the table's write lock in the
// directory's lock file from before it closes the old table until the
// record is gone (TReplacementHold in the cursors' table_replacement.h),
// and an opener takes the table's read lock before it opens any file of
// the table (TDataTable::Open). So no program opens the old files once the
// operation let them go, and none opens the table's name while the files
// under it are changing.
//
// A change made in place uses the same record the other way round: an
// index change first copies the index file to its backup and syncs it,
// then writes a record whose moves set the index file aside and put the
// backup in its place. Should the program die before the change is
// complete, the opener so puts the old index file back. On success the
// backup is deleted first, then the record: an opener that finds the
// record without the backup cannot make its moves, so it leaves the
// (complete) new index file and deletes the record. A change that also
// writes the data or BLOB file (duplicates removed, names stored) does so
// under its rollback journal, and deletes the backup before it clears the
// journal: the old index file never comes back beside the new records,
// and a death before the clearing leaves the journal to put every file
// back. The change holds the table's write lock while the record exists,
// so that no other program's opener settles a live change's record.
//
// Tables of the in-memory database have no record: their files end with the
// process anyway.
//
// Thread-safety: none; used by the session's thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

class TDataDirectory;
class TDataEngine;
class TDataTableLocks;

inline constexpr std::string_view kReplacementIntentExtension = ".rpl";
inline constexpr size_t kMaxReplacementMoves = 64;

struct TFileMove {
  std::string From;  // bare file names in the table's directory
  std::string To;
  bool operator==(const TFileMove&) const = default;
};

struct TReplacementIntent {
  std::vector<TFileMove> Moves;      // in the order they are made
  std::vector<std::string> Leaving;  // deleted once every move is made
  bool operator==(const TReplacementIntent&) const = default;
};

// The record's bytes (layout above). The intent must satisfy the limits.
std::vector<uint8_t> EncodeReplacementIntent(const TReplacementIntent& intent);
// False when `bytes` is not one complete record.
bool DecodeReplacementIntent(std::span<const uint8_t> bytes, TReplacementIntent& intent);

// The record's full name for `table_name` (with or without the data
// extension) in `directory`.
std::string ReplacementIntentFile(const TDataDirectory& directory, std::string_view table_name);
// The name under which the directory's lock file knows the table: trimmed,
// without the data extension.
std::string TableLockName(const TDataEngine& engine, std::string_view table_name);

// Forces `file` (a full name) to the device; raises the file's error.
void ForceFileToDevice(TDataEngine& engine, const std::string& file);

// One replacement of files in a local directory, made as the header says.
// Writes nothing for the in-memory database.
class TFileSwap {
 public:
  // `table_name` names the record; the moves and leaving files are bare
  // names in `directory`.
  TFileSwap(TDataDirectory& directory, std::string_view table_name, TReplacementIntent intent);
  // A swap begun and neither made nor undone keeps its record for the next
  // opener.
  ~TFileSwap() = default;
  TFileSwap(const TFileSwap&) = delete;
  TFileSwap& operator=(const TFileSwap&) = delete;

  // Writes the record, forces it to the device and, with `sync_folder`,
  // syncs the folder, so that the record's name is on the device before
  // any rename. Without it the record's own flush is relied on (a
  // journaling file system commits the name with it): for a caller whose
  // one folder sync comes after its renames. On failure no record is left
  // (unless even its deletion failed) and the error passes on.
  void Begin(bool sync_folder = true);
  // Makes the moves and syncs the folder. On failure the moves made are
  // undone; when that succeeded the record is deleted, else it stays for
  // the next opener. The error passes on.
  void Make();
  // After Make: deletes the record, syncs the folder, deletes the leaving
  // files and syncs again. Failures are reported, not raised (the new
  // files are in place already); when the record cannot go, the leaving
  // files stay for the opener that settles it.
  void Finish() noexcept;

 private:
  [[noreturn]] void Raise(int32_t code, std::string_view file);
  bool Undo() noexcept;

  TDataDirectory& directory_;
  TDataEngine& engine_;
  std::string record_;
  TReplacementIntent intent_;
  size_t made_ = 0;
  bool in_memory_ = false;
};

// Writes the record that guards a change made in place from its backups
// (full names: each file and its backup, the data file first), after the
// backups are on the device: should the program die before the change is
// complete, the opener sets each file aside under a spare name and puts
// its backup in its place (the data file last), then deletes the spare
// files. Nothing for the in-memory database. Raises as TFileSwap::Begin.
void GuardChangeWithBackups(TDataDirectory& directory, std::string_view table_name,
                            const std::vector<std::pair<std::string, std::string>>& files_and_backups);

// Deletes the record of `table_name` when there is one; a failure is
// reported, not raised. For a record that guards a change made in place
// (its moves put a backup back: an index change), once the change is
// complete and its backup gone, or undone.
void RemoveReplacementIntent(TDataDirectory& directory, std::string_view table_name) noexcept;

// Settles a record that `table_name` has in `directory`: finishes or undoes
// the swap it describes (header), then deletes it. The caller holds the
// table's write lock or otherwise keeps every other program from the
// table. True when a record was found. A move that fails raises, the
// record kept.
bool SettleReplacement(TDataDirectory& directory, std::string_view table_name);
// What an opener runs before it opens any file of the table: nothing when
// the table has no record (one look-up); else the record is settled under
// the table's write lock. `read_locked`, when set, is the table's entry
// whose read lock the opener holds: it is given back while the write lock
// is held and taken again after. Without it the write lock is taken
// through the directory's lock layer, when it has one.
void SettleReplacementOnOpen(TDataDirectory& directory, std::string_view table_name, TDataTableLocks* read_locked);

}  // namespace engine
