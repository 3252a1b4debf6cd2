// Work files of a table: the files an operation that replaces or guards a
// table's files (optimise, alter, restore, EMPTY, an index deletion) makes
// beside them, and their removal once the program that made them died.
//
// Names: the table's name, ".~wk", 16 random lower-case hexadecimal digits
// and one of the engine's table file extensions (data, index, BLOB, or
// their backup extensions), perhaps followed by the journal suffix of a
// work table's journal:
//   Items.~wk3f09a1c2d4e5b6a7.dat, Items.~wk3f09a1c2d4e5b6a7.dat-journal
// So the files of one table are told from every other file of the folder
// by name, and nobody can give a work file's name in advance. A table whose
// name is too long for that gets a plain temporary name (TDataDirectory::
// GetTempTableName), as every work file had before; such files are never
// taken for work files and stay where they are.
//
// Who may remove them: a work file is written only while its maker holds
// the table exclusively (its data file's exclusive share lock, during a
// rebuild) or holds the table's write lock in the directory's lock file
// (the swap, EMPTY, an index change, a restore through the database write
// lock); the maker goes from the one to the other without a gap, and lets
// go only once its work files are moved into place, deleted, or named in
// the table's intent record. So a program that has the table's data file
// open (shared or exclusive) and holds its read or write lock knows that no
// live program can be making, or about to swap, such a file: any that is
// there and no intent record names is a dead program's. An opener removes
// them then (TDataTable::Open), after it settled the table's intent record;
// with the record still there it removes nothing.
//
// Cost: the folder is listed at the first open of a table that may be
// written, and again at such an open once the last listing is
// kWorkFileRelistMs old; every other open looks in what the listing found
// (usually nothing). So work files a program leaves while a directory
// object is open are removed by the next directory object to open the
// table, or by this one once its listing is that old.
//
// Thread-safety: none; used by the directory's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

class TDataDirectory;
class TDataEngine;
class TDataTableLocks;

// The marker between a table's name and the random digits.
inline constexpr std::string_view kWorkFileMarker = ".~wk";
inline constexpr uint32_t kWorkFileRelistMs = 60000;

// A bare file name with `extension` (the data extension when empty: a
// work table's name) for a work file of `table_name` (with or without the
// data extension) that no file of `directory` has yet; for a table name
// too long, one made of GetTempTableName's.
std::string TableWorkName(TDataDirectory& directory, std::string_view table_name, std::string_view extension = {});
// The part of a work file's name before the random digits ("Items.~wk"),
// for a file made under a unique name with that prefix; empty when the
// table's name is too long (a plain unique name then).
std::string TableWorkPrefix(TDataDirectory& directory, std::string_view table_name);
// The table whose work file `file_name` (bare, as the folder spells it) is,
// without any extension; empty when it is not one.
std::string WorkFileTable(std::string_view file_name, const std::vector<std::string>& extensions,
                          std::string_view journal_suffix);

// Whether `table_name` (bare, with or without the data extension) has the
// form of another table's work file. Such names are kept for the engine's
// own work tables, so that no table of the user's is taken for one.
bool IsWorkTableName(const TDataEngine& engine, std::string_view table_name);

// What the directory's one listing found, taken table by table.
class TWorkFileList {
 public:
  // The work files of `table` (bare name, without the data extension) that
  // the listing found and no earlier call took; the listing is made at the
  // first call, and made again once it is kWorkFileRelistMs old.
  std::vector<std::string> Take(TDataDirectory& directory, std::string_view table);

 private:
  bool listed_ = false;
  uint32_t listed_at_ = 0;  // tick of the last listing
  std::vector<std::pair<std::string, std::string>> found_;  // table, file
};

// Removes the dead work files of `table_name` (above). `entry` is the
// table's lock entry when it has one (a shared table); the caller has the
// table's data file open. Without the entry's read lock held, the write
// lock is tried once and the removal skipped when it is refused; with this
// directory's own write lock held (an operation of its own may be at
// work) nothing is removed.
// Nothing for an in-memory, remote or read-only directory, nor without a
// lock layer that locks. Failures are reported, never raised.
void RemoveDeadWorkFiles(TDataDirectory& directory, std::string_view table_name, TDataTableLocks* entry) noexcept;

}  // namespace engine
