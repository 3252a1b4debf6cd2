// The names of files a server's client gives for the server to read or
// write in a database directory: an export or import file, a backup. Both
// the SQL statements and the cursor requests judge them here, so that one
// rule keeps a client inside its database and away from the files the
// engine keeps there.
//
// Thread-safety: free functions over their arguments; the file system is
// asked about the names as it is at the moment of the call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

class TDataDirectory;
class TDataEngine;

// Whether a file name given by a remote client stays inside the database
// directory: relative, with no drive, no root or share and no ".." part.
bool IsFileInsideDatabase(std::string_view name);

// Whether a file name (any folder) names one of the files the engine keeps
// in a database directory: the lock file, a table's data, index or BLOB
// file, their backups or upgrade copies, a table's commit journal or a
// commit record (names compared without regard to case).
bool IsDatabaseOwnFile(std::string_view name, const TDataEngine& engine);

enum class TDatabaseFileVerdict : uint8_t {
  kAccepted,  // the name may be used
  kOutside,   // it leaves the database directory, or cannot be judged
  kOwnFile,   // it names one of the engine's own files
};

// Judges `name`, a file a client names in `directory`: accepted when it is
// relative, without an empty, "." or ".." step, a drive or a ':', names
// none of the engine's own files (IsDatabaseOwnFile), and still does both
// where its symbolic links lead: its folder must exist, and the file it
// resolves to must lie in the directory and be none of the engine's own
// files. A directory without a folder on disk (in memory) takes no file.
// On acceptance `file` is the name in the directory (the directory's path
// followed by `name`); otherwise `file` is left alone.
TDatabaseFileVerdict JudgeDatabaseFileName(const TDataDirectory& directory, std::string_view name, std::string& file);

// Judges `name` as the file an export writes in `directory`: as
// JudgeDatabaseFileName, and a file already there must be a plain file
// that is not a database backup (known by the engine's signature digest at
// its start; kOwnFile) and that can be read to tell (kOutside otherwise).
// `replaces` says whether a file is there: writing a new file in the
// database needs the Create right, replacing one the Update right besides.
TDatabaseFileVerdict JudgeExportFileName(const TDataDirectory& directory, std::string_view name, std::string& file,
                                         bool& replaces);

// Whether `name` may name a table's files in a database directory, the
// rule for every table name a client gives (a cursor's request or an SQL
// statement): no separator or drive ('\', '/', ':'), no "..", and no '.'
// at its start, which would make its files hidden ones.
bool IsPlainTableName(std::string_view name);

}  // namespace engine
