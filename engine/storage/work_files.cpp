// Work files of a table and the removal of a dead program's (work_files.h).
#include "engine/storage/work_files.h"

#include <algorithm>
#include <exception>
#include <functional>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/path_names.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/replacement_intent.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/random_name.h"

namespace engine {

namespace {

// Shared by the two directions: TableWorkPrefix reserves room for this many digits, and
// WorkFileTable demands this many right after the marker. Names that TableWorkName makes are
// recognised again only while both agree.
constexpr size_t kWorkDigits = 16;
// The longest bare file name a folder takes.
constexpr size_t kMaxFileName = 255;
// Names are drawn this often before the directory gives up.
constexpr uint32_t kWorkNameTries = 65536;

// The extensions a work file may carry.
std::vector<std::string> WorkFileExtensions(const TDataEngine& engine) {
  return {engine.TableDataExtension,       engine.TableIndexExtension,       engine.TableBlobExtension,
          engine.TableDataBackupExtension, engine.TableIndexBackupExtension, engine.TableBlobBackupExtension};
}

// Upper-case digits are refused, so a file spelled with "3F09" after the marker does not count as
// a work file.
bool IsWorkDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

void ReportWorkFiles(const std::string& text) noexcept { ReportSwallowedException("duveze work files: " + text); }

}  // namespace

// Adds up the longest name that could be built on the prefix, journal suffix included, and returns
// empty if it would not fit. With a longest extension of 4 characters and the suffix "-journal",
// Items needs 5 + 4 + 16 + 4 + 8 = 37 characters, and a table name may have at most 223.
std::string TableWorkPrefix(TDataDirectory& directory, std::string_view table_name) {
  const TDataEngine& engine = directory.Session().Engine();
  const std::string table = TableLockName(engine, table_name);
  size_t longest = 0;
  // The longest extension counts, not the one a caller wants, so that a table gets the prefix for
  // all its work files or for none.
  for (const std::string& extension : WorkFileExtensions(engine)) longest = std::max(longest, extension.size());
  const size_t length = table.size() + kWorkFileMarker.size() + kWorkDigits + longest + kJournalSuffix.size();
  if (table.empty() || length > kMaxFileName) return {};
  return table + std::string(kWorkFileMarker);
}

std::string TableWorkName(TDataDirectory& directory, std::string_view table_name, std::string_view extension) {
  TDataEngine& engine = directory.Session().Engine();
  const std::string& data = engine.TableDataExtension;
  if (extension.empty()) extension = data;
  const std::string prefix = TableWorkPrefix(directory, table_name);
  for (uint32_t tries = 0; tries < kWorkNameTries; ++tries) {
    // Without a prefix the temporary name takes the wanted extension in place of its own; it is
    // drawn anew at each try, as the random digits are.
    std::string candidate = prefix.empty() ? ForceFileExt(directory.GetTempTableName(), data, extension)
                                           : prefix + platform::RandomNameText() + std::string(extension);
    if (!engine.FileExists(directory.Path() + candidate, directory.IsInMemory())) return candidate;
  }
  engine.RaiseError(DUVEZE_OSEACCES, {.DatabaseName = directory.GetPath(), .TableName = prefix});
}

// Takes the name apart from its marker onwards. For "Items.~wk3f09a1c2d4e5b6a7.dat-journal" the
// marker is at 5; past the 16 digits ".dat-journal" remains, the suffix goes, ".dat" matches an
// extension, and "Items" is returned.
std::string WorkFileTable(std::string_view file_name, const std::vector<std::string>& extensions,
                          std::string_view journal_suffix) {
  // The last marker decides, so a table name may contain the marker itself. At position 0 there
  // would be no table name before it.
  const size_t marker = file_name.rfind(kWorkFileMarker);
  if (marker == std::string_view::npos || marker == 0) return {};
  std::string_view rest = file_name.substr(marker + kWorkFileMarker.size());
  // The size is tested first: the iterator 16 characters on is valid only then.
  if (rest.size() < kWorkDigits || !std::all_of(rest.begin(), rest.begin() + kWorkDigits, IsWorkDigit)) return {};
  rest.remove_prefix(kWorkDigits);
  if (rest.ends_with(journal_suffix)) rest.remove_suffix(journal_suffix.size());
  const bool known = std::any_of(extensions.begin(), extensions.end(), [&](const std::string& extension) {
    // An extension set to nothing is skipped, or a name that ends right after its digits would
    // match it.
    return !extension.empty() && CompareShortText(rest, extension) == 0;
  });
  return known ? std::string(file_name.substr(0, marker)) : std::string();
}

bool IsWorkTableName(const TDataEngine& engine, std::string_view table_name) {
  const std::string& data = engine.TableDataExtension;
  const std::string file = ForceFileExt(table_name, data, data);
  return !WorkFileTable(file, WorkFileExtensions(engine), kJournalSuffix).empty();
}

// Hands out each listed name once: what is returned leaves found_, so a second call for the table
// gets nothing until the folder is listed again.
std::vector<std::string> TWorkFileList::Take(TDataDirectory& directory, std::string_view table) {
  const uint32_t now = platform::TickCount();
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ms. listed_ is separate because 0 is a possible tick.
  if (!listed_ || now - listed_at_ >= kWorkFileRelistMs) {
    // Noted before the listing is tried, so a folder that cannot be listed is not tried again at
    // every open, only after kWorkFileRelistMs.
    listed_ = true;
    listed_at_ = now;
    found_.clear();
    std::vector<platform::DirEntry> entries;
    const std::string pattern = directory.Path() + "*" + std::string(kWorkFileMarker) + "*";
    if (platform::FileSystem::Default()->List(pattern, &entries)) {
      const std::vector<std::string> extensions = WorkFileExtensions(directory.Session().Engine());
      for (platform::DirEntry& entry : entries) {
        if (entry.is_directory) continue;
        std::string owner = WorkFileTable(entry.name, extensions, kJournalSuffix);
        if (!owner.empty()) found_.emplace_back(std::move(owner), std::move(entry.name));
      }
    }
  }
  std::vector<std::string> taken;
  if (found_.empty()) return taken;
  std::erase_if(found_, [&](std::pair<std::string, std::string>& item) {
    if (CompareShortText(item.first, table) != 0) return false;
    taken.push_back(std::move(item.second));
    return true;
  });
  return taken;
}

void RemoveDeadWorkFiles(TDataDirectory& directory, std::string_view table_name, TDataTableLocks* entry) noexcept {
  try {
    TDataDirectoryLocks* locks = directory.Locks();
    if (directory.IsInMemory() || directory.IsRemote() || directory.ReadOnly || !locks || locks->LockNothing()) return;
    TDataEngine& engine = directory.Session().Engine();
    const std::string table = TableLockName(engine, table_name);
    // Nothing listed for the table: no lock is touched.
    std::vector<std::string> files = directory.WorkFiles().Take(directory, table);
    if (files.empty()) return;
    if (!entry) entry = &locks->GetTableLocks(table);
    // Given back however the removal ends.
    struct TTaken {
      // Stays null unless the lock was taken below, so a lock the caller already held is not given
      // back here.
      TDataTableLocks* Entry = nullptr;
      ~TTaken() {
        if (!Entry) return;
        try {
          Entry->WriteUnlock(false);
        } catch (const std::exception& error) {
          ReportWorkFiles(error.what());
        }
      }
    } taken;
    // This directory's own write lock may be an operation of its own at
    // work on the table: its files are live.
    if (entry->Flags() & kTableWriteLocked) return;
    // A read lock already held keeps other parties from the write lock, so no maker can be at work
    // under it.
    if (!(entry->Flags() & kTableReadLocked)) {
      // One try: a holder of the write lock may be at work on the table
      // right now, and its files are then live; the next directory looks
      // again.
      const std::function<bool()> once = [] { return false; };
      if (!entry->WriteLock(false, &once)) return;
      taken.Entry = entry;
    }
    // Files an intent record may name: left to the record's settling.
    if (!platform::FileSystem::Default()->ExistsAsSpelled(ReplacementIntentFile(directory, table))) {
      const std::string& path = directory.Path();
      for (const std::string& file : files) {
        // The listing may be nearly kWorkFileRelistMs old, and the file may have gone since; that
        // is passed over without a report.
        if (!engine.FileExists(path + file, false)) continue;
        // A refused deletion is reported and the loop goes on to the next file.
        if (engine.DeleteFile(path + file, false) < 0) {
          ReportWorkFiles(path + file + " could not be deleted");
        } else {
          ReportWorkFiles(path + file + " was left by a program that died, and has been deleted");
        }
      }
    }
  } catch (const std::exception& error) {
    ReportWorkFiles(error.what());
  } catch (...) {
    ReportWorkFiles("removal failed");
  }
}

}  // namespace engine
