/*
 * Decides whether a file name handed in by a caller may be used within a database directory. The
 * judging runs from text to disk: the name's form is tested first, then whether it belongs to the
 * engine's own files, and then both questions are asked again of the path its symbolic links lead
 * to. The export check builds on that verdict and adds what an existing target requires. Output
 * paths are filled in on acceptance alone, so a caller has to look at the verdict first.
 */
#include "engine/storage/database_files.h"

#include <algorithm>

#include "engine/foundation/core/data_engine.h"
#include "engine/storage/backup_file.h"
#include "engine/foundation/text/collation.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "platform/file.h"
#include "platform/path_map.h"

namespace engine {

// Works on the text alone and never touches the disk. A step is refused when it is exactly "..",
// so "a/../b" fails while "a..b/c" passes.
bool IsFileInsideDatabase(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '\\' || name.front() == '/') return false;  // a root or a UNC share
  if (name.size() >= 2 && name[1] == ':') return false;           // a drive
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Looks at the last path step alone, so a folder's name never matters. The extension runs from the
// last dot: "x.tar.gz" is compared as ".gz".
bool IsDatabaseOwnFile(std::string_view name, const TDataEngine& engine) {
  const size_t slash = name.find_last_of("\\/");
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (CompareShortText(file, engine.LockFileName) == 0) return true;
  // A table's commit journal and the commit records a transaction leaves
  // for the journals to name.
  if (file.size() >= kJournalSuffix.size() &&
      CompareShortText(file.substr(file.size() - kJournalSuffix.size()), kJournalSuffix) == 0) {
    return true;
  }
  // For a name shorter than the prefix, substr yields the whole name, so no length test is needed
  // here.
  if (CompareShortText(file.substr(0, kCommitRecordPrefix.size()), kCommitRecordPrefix) == 0) return true;
  const size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = file.substr(dot);
  for (const std::string* own :
       {&engine.TableDataExtension, &engine.TableIndexExtension, &engine.TableBlobExtension,
        &engine.TableDataBackupExtension, &engine.TableIndexBackupExtension, &engine.TableBlobBackupExtension,
        &engine.TableDataUpgradeExtension, &engine.TableIndexUpgradeExtension, &engine.TableBlobUpgradeExtension,
        &engine.TableDataTempExtension, &engine.TableIndexTempExtension, &engine.TableBlobTempExtension}) {
    if (!own->empty() && CompareShortText(extension, *own) == 0) return true;
  }
  return false;
}

TDatabaseFileVerdict JudgeDatabaseFileName(const TDataDirectory& directory, std::string_view name, std::string& file) {
  const TDataEngine& engine = directory.Session().Engine();
  bool inside = !directory.IsInMemory() && !directory.Path().empty() && name.find(':') == std::string_view::npos &&
                IsFileInsideDatabase(name);
  // Stricter than IsFileInsideDatabase: "a//b", "a/./b" and a trailing "a/" each contain a step
  // refused here.
  size_t start = 0;
  while (inside && start <= name.size()) {
    const size_t end = std::min(name.find_first_of("\\/", start), name.size());
    const std::string_view step = name.substr(start, end - start);
    if (step.empty() || step == "." || step == "..") inside = false;
    start = end + 1;
  }
  if (!inside) return TDatabaseFileVerdict::kOutside;
  if (IsDatabaseOwnFile(name, engine)) return TDatabaseFileVerdict::kOwnFile;
  // Joined without adding a separator, so the directory's path must already end in one.
  std::string named = directory.Path() + std::string(name);
  // Judged again where the name leads once its symbolic links are
  // followed: its folder must be there, and the file it names must lie in
  // the database directory and be none of its own files.
  const std::string folder = named.substr(0, named.find_last_of("\\/"));
  platform::FileInfo info;
  if (!platform::FileSystem::Default()->Stat(folder, &info) || !info.is_directory) {
    return TDatabaseFileVerdict::kOutside;
  }
  std::string home = platform::CanonicalLocalPath(directory.Path());
  // The closing slash makes the prefix test stop at a whole step: without it, "/data/db2/x" would
  // pass as lying in "/data/db".
  if (home.back() != '/') home += '/';
  const std::string resolved = platform::CanonicalLocalPath(named);
  if (!resolved.starts_with(home)) return TDatabaseFileVerdict::kOutside;
  // Catches a harmless-looking name whose link leads to a table's file or the lock file.
  if (IsDatabaseOwnFile(resolved, engine)) return TDatabaseFileVerdict::kOwnFile;
  // The caller receives the joined path, not the resolved one.
  file = std::move(named);
  return TDatabaseFileVerdict::kAccepted;
}

TDatabaseFileVerdict JudgeExportFileName(const TDataDirectory& directory, std::string_view name, std::string& file,
                                         bool& replaces) {
  replaces = false;
  std::string judged;
  const TDatabaseFileVerdict verdict = JudgeDatabaseFileName(directory, name, judged);
  if (verdict != TDatabaseFileVerdict::kAccepted) return verdict;
  platform::FileSystem* fs = platform::FileSystem::Default();
  platform::FileInfo info;
  // When Stat finds nothing, the export creates a new file and `replaces` stays false.
  if (fs->Stat(judged, &info)) {
    if (info.is_directory) return TDatabaseFileVerdict::kOutside;
    std::unique_ptr<platform::File> existing =
        fs->Open(judged, {.access = platform::FileAccess::kRead, .share = platform::FileShare::kShared});
    if (existing == nullptr) return TDatabaseFileVerdict::kOutside;
    TMD5Digest digest{};
    // A file shorter than the digest gives a short read, so it counts as an ordinary file that may
    // be replaced. One that opens with a valid backup digest is refused as the database's own,
    // whatever its name.
    if (existing->ReadAt(0, digest.data(), static_cast<int64_t>(digest.size())) ==
            static_cast<int64_t>(digest.size()) &&
        IsValidBackupDigest(digest, directory.Session().Engine().SignatureDigest())) {
      return TDatabaseFileVerdict::kOwnFile;
    }
    replaces = true;
  }
  file = std::move(judged);
  return TDatabaseFileVerdict::kAccepted;
}

// Refuses ".." anywhere, even in "a..b", which IsFileInsideDatabase lets through. An empty name
// passes.
bool IsPlainTableName(std::string_view name) {
  return name.find_first_of("\\/:") == std::string_view::npos && name.find("..") == std::string_view::npos &&
         !name.starts_with('.');
}

}  // namespace engine
