/*
 * Keeps the engine's files in two lists sorted by name, one for disk and one for memory, so that
 * users of one name share one file object. A typical operation locks its list, looks the name up
 * with Find, tests OpenCount for conflicts, lets the file object do the work and only then changes
 * the list at the index Find gave. That index is good only while the lock is held. Objects that
 * leave a list for good go into a local declared ahead of the lock guard, so they are destroyed
 * after the unlock. In-memory files also pass through AttachQuota when created, which ties them to
 * their directory's budget.
 */
#include "engine/foundation/io/file_registry.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

#include "engine/foundation/io/base_file.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/io/engine_services.h"
#include "engine/foundation/text/like_match.h"
#include "engine/foundation/io/memory_file.h"
#include "engine/foundation/text/path_names.h"
#include "engine/foundation/io/physical_file.h"
#include "engine/foundation/text/string_utils.h"
#include "platform/random_name.h"

namespace engine {

namespace {

using TFileList = std::vector<std::shared_ptr<TBaseFile>>;

// Binary search; the insertion index when absent.
bool Find(const TFileList& files, std::string_view name, size_t& index) {
  // Sets `index` on a miss too, and inserting there keeps the list sorted. In a list of A and C,
  // "B" gives 1 and false, "C" gives 1 and true, "D" gives 2, the end.
  auto at = std::lower_bound(files.begin(), files.end(), name,
                             [](const std::shared_ptr<TBaseFile>& file, std::string_view key) {
                               return CompareFileName(file->Name(), key) < 0;
                             });
  index = static_cast<size_t>(at - files.begin());
  return at != files.end() && CompareFileName((*at)->Name(), name) == 0;
}

// Finds an entry by identity, not by name alone. The name search is the quick way; the scan covers
// an object that is not at the place its name leads to. `file` is read for its name first, so it
// must still be alive. When nothing matches, `index` is the list's size.
bool FindObject(const TFileList& files, const TBaseFile* file, size_t& index) {
  if (Find(files, file->Name(), index) && files[index].get() == file) return true;
  for (index = 0; index < files.size(); ++index) {
    if (files[index].get() == file) return true;
  }
  return false;
}

std::shared_ptr<TBaseFile> NewFile(TEngineServices& engine, std::string_view name, bool in_memory) {
  if (in_memory) return std::make_shared<TMemoryFile>(engine, name);
  return std::make_shared<TPhysicalFile>(engine, name);
}

// The name part of a path, without its extension unless asked for.
std::string BareName(std::string_view path, bool with_extension) {
  // Either delimiter ends the directory part: "db\orders.dat" and "db/orders.dat" both give
  // "orders.dat" when the extension is kept.
  const size_t slash = path.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return with_extension ? std::string(name) : RemoveFileExt(name, "");
}

// Errors are negative because results from 0 up mean success and may be handle ids.
constexpr int32_t kNotFound = -static_cast<int32_t>(DUVEZE_OSENOENT);
constexpr int32_t kInUse = -static_cast<int32_t>(DUVEZE_OSEACCES);

// Forces a closed disk file's contents to the device: opened exclusively,
// so that nobody holds it while it is made durable. 0 or a negated code.
int32_t ForceToDevice(TEngineServices& services, std::string_view name) {
  TFileHandle handle = OpenFileHandle(name, true, true, false, false);
  if (handle == INVALID_FILE_HANDLE) return -static_cast<int32_t>(services.SetOSError());
  const bool flushed = FlushFileHandle(handle);
  // The OS error is fetched before the handle is closed, since closing may replace it.
  const int32_t result = flushed ? 0 : -static_cast<int32_t>(services.SetOSError());
  CloseFileHandle(handle);
  return result;
}

}  // namespace

// Bytes with Windows-1252 letters folded to capitals (locale 0 ignoring
// case), never a collation: two names a collation calls equal (such as "ss"
// and the sharp s) are two files on disk and must stay two entries.
int CompareFileName(std::string_view a, std::string_view b) {
  // Blanks around a name do not count, so " Orders.dat" and "ORDERS.DAT" are one entry.
  return LocaleCompareText(0, TrimBlanks(a), TrimBlanks(b), 0, true);
}

// For callers that need several steps as one: an index from FindFile stays good only while this
// lock is held. Pair it with LeaveFileRegistryLock and the same `in_memory`, or the other list's
// lock is released instead.
void TFileRegistry::EnterFileRegistryLock(bool in_memory) { Registry(in_memory).Lock.lock(); }
void TFileRegistry::LeaveFileRegistryLock(bool in_memory) { Registry(in_memory).Lock.unlock(); }

bool TFileRegistry::FindFile(std::string_view name, bool in_memory, size_t& index) {
  TList& registry = Registry(in_memory);
  std::lock_guard<TCritSection> lock(registry.Lock);
  return Find(registry.Files, name, index);
}

bool TFileRegistry::FileExists(std::string_view name, bool in_memory) {
  TList& registry = Registry(in_memory);
  std::lock_guard<TCritSection> lock(registry.Lock);
  size_t index;
  if (Find(registry.Files, name, index)) return true;
  // A closed disk file is not listed, so a miss still needs a look at the disk; an in-memory file
  // exists only as an entry.
  return !in_memory && FileExistsCheck(name);
}

size_t TFileRegistry::RegisteredFileCount(bool in_memory) {
  TList& registry = Registry(in_memory);
  std::lock_guard<TCritSection> lock(registry.Lock);
  return registry.Files.size();
}

int32_t TFileRegistry::CreateFile(std::string_view name, bool in_memory, std::shared_ptr<TBaseFile>& file, bool temporary,
                                bool hidden, bool as_spelled) {
  TList& registry = Registry(in_memory);
  std::lock_guard<TCritSection> lock(registry.Lock);
  size_t index;
  if (Find(registry.Files, name, index)) {
    std::shared_ptr<TBaseFile> listed = registry.Files[index];
    // Creating again would empty the file under its current users, so only an entry without
    // handles is reused.
    if (listed->OpenCount() > 0) return kInUse;
    // An in-memory file kept after its last close: its contents go.
    listed->Exclusive = true;
    listed->Temporary = temporary;
    listed->Hidden = hidden;
    const int32_t result = listed->CreateNew();
    // Comes after CreateNew, which frees the old blocks, so a change of quota has no old contents
    // to carry over. A file whose directory has no quota keeps the one it had.
    if (result >= 0 && in_memory) AttachQuota(*listed);
    if (result >= 0) file = std::move(listed);
    return result;
  }
  std::shared_ptr<TBaseFile> created = NewFile(services_, name, in_memory);
  created->Temporary = temporary;
  created->Hidden = hidden;
  created->CreateAsSpelled = as_spelled;
  const int32_t result = created->CreateNew();
  // The flag is for this one creation; the object lives on in the list and must not carry it into
  // a later CreateNew.
  created->CreateAsSpelled = false;
  if (result >= 0 && in_memory) AttachQuota(*created);
  if (result >= 0) {
    // The index from the failed search is still the right place, because the lock was held all
    // along. A failed creation adds no entry.
    registry.Files.insert(registry.Files.begin() + static_cast<ptrdiff_t>(index), created);
    file = std::move(created);
  }
  return result;
}

int32_t TFileRegistry::OpenFile(std::string_view name, bool in_memory, std::shared_ptr<TBaseFile>& file,
                              bool& read_only_attribute, bool& read_only, bool exclusive, bool temporary, bool hidden) {
  TList& registry = Registry(in_memory);
  std::lock_guard<TCritSection> lock(registry.Lock);
  size_t index;
  std::shared_ptr<TBaseFile> target;
  const bool listed = Find(registry.Files, name, index);
  if (listed) {
    target = registry.Files[index];
    if (target->OpenCount() > 0) {
      // Both sides must agree to share: a shared open joins shared handles, while exclusive on
      // either side gives kInUse.
      if (target->Exclusive || exclusive) return kInUse;
    } else {
      // The flags are set only when no handle is open. An open that joins existing handles leaves
      // them alone, so its `temporary` does not turn the file into a temporary one.
      target->Exclusive = exclusive;
      target->Temporary = temporary;
      target->Hidden = hidden;
    }
  } else {
    if (in_memory) return kNotFound;
    target = NewFile(services_, name, false);
    target->Exclusive = exclusive;
    target->Temporary = temporary;
    target->Hidden = hidden;
  }
  const int32_t result = target->OpenHandle(read_only);
  if (result < 0) return result;
  // Listed only once the handle exists, so a failed open leaves no entry behind.
  if (!listed) registry.Files.insert(registry.Files.begin() + static_cast<ptrdiff_t>(index), target);
  read_only_attribute = target->ReadOnlyAttribute;
  // Stays true if the caller asked for read-only, and becomes true if the file turns out not to be
  // writable.
  read_only = read_only || !target->Writable();
  file = std::move(target);
  return result;
}

int32_t TFileRegistry::CloseFile(TBaseFile* file, bool in_memory, int32_t handle) {
  if (!file) return kNotFound;
  TList& registry = Registry(in_memory);
  std::shared_ptr<TBaseFile> dropped;  // freed after the registry lock is left
  std::lock_guard<TCritSection> lock(registry.Lock);
  size_t index;
  if (!FindObject(registry.Files, file, index) || file->OpenCount() == 0) return kNotFound;
  // A temporary file's last handle deletes it; held exclusively, it is
  // deleted before the close, which saves opening it again to delete it.
  const bool deleted = file->Temporary && file->OpenCount() == 1 && file->DeleteBeforeLastClose(handle);
  // OpenCount no longer includes this handle afterwards, which is why the test for the last handle
  // comes before. With two handles open it reads 2 there and 1 below, and the file stays listed.
  file->CloseHandle(handle);
  if (file->OpenCount() > 0) return 0;
  if (file->Temporary) {
    if (!deleted) file->Delete();
  } else if (in_memory) {
    return 0;  // stays listed with its data
  }
  // Reached at the last close of a physical file, or of a temporary file of either kind. The move
  // keeps the object alive past the erase, as `file` itself owns nothing.
  dropped = std::move(registry.Files[index]);
  registry.Files.erase(registry.Files.begin() + static_cast<ptrdiff_t>(index));
  return 0;
}

int32_t TFileRegistry::RenameFile(std::string_view old_name, bool in_memory, std::string_view new_name) {
  TList& registry = Registry(in_memory);
  std::lock_guard<TCritSection> lock(registry.Lock);
  size_t index;
  // Checked before anything changes, so two entries cannot end up with one name. A listed file
  // given its own name in another case finds itself here and also gets kInUse.
  if (Find(registry.Files, new_name, index)) return kInUse;
  if (!Find(registry.Files, old_name, index)) {
    if (in_memory) return kNotFound;
    // No entry means no handle of this registry holds the file, so a short-lived object renames it
    // on disk and nothing is listed.
    TPhysicalFile disk_file(services_, old_name);
    return disk_file.Rename(new_name);
  }
  std::shared_ptr<TBaseFile> listed = registry.Files[index];
  if (listed->OpenCount() > 0) return kInUse;
  const int32_t result = listed->Rename(new_name);
  if (result != 0) return result;
  // The entry has to move because the list is sorted by name. Renaming A to Z in A, C, D erases
  // place 0, finds place 2 in C, D and inserts at the end.
  registry.Files.erase(registry.Files.begin() + static_cast<ptrdiff_t>(index));
  Find(registry.Files, listed->Name(), index);
  registry.Files.insert(registry.Files.begin() + static_cast<ptrdiff_t>(index), std::move(listed));
  return 0;
}

int32_t TFileRegistry::DeleteFile(std::string_view name, bool in_memory) {
  TList& registry = Registry(in_memory);
  std::shared_ptr<TBaseFile> dropped;
  std::lock_guard<TCritSection> lock(registry.Lock);
  size_t index;
  if (!Find(registry.Files, name, index)) {
    if (in_memory) return kNotFound;
    TPhysicalFile disk_file(services_, name);
    return disk_file.Delete();
  }
  if (registry.Files[index]->OpenCount() > 0) return kInUse;
  const int32_t result = registry.Files[index]->Delete();
  // The entry goes whatever Delete returned; a failure reaches the caller through `result` alone.
  dropped = std::move(registry.Files[index]);
  registry.Files.erase(registry.Files.begin() + static_cast<ptrdiff_t>(index));
  return result;
}

int32_t TFileRegistry::ReplaceFile(std::string_view source_name, bool in_memory, std::string_view target_name) {
  TList& registry = Registry(in_memory);
  std::shared_ptr<TBaseFile> dropped;  // freed after the registry lock is left
  std::lock_guard<TCritSection> lock(registry.Lock);
  // Without this test, source and target could be the same entry, erased as the target and then no
  // longer there as the source.
  if (CompareFileName(source_name, target_name) == 0) return kInUse;
  size_t index;
  std::shared_ptr<TBaseFile> source, target;
  // The pointers are kept rather than the places, since the second search overwrites `index`.
  if (Find(registry.Files, source_name, index)) source = registry.Files[index];
  if (Find(registry.Files, target_name, index)) target = registry.Files[index];
  if ((source && source->OpenCount() > 0) || (target && target->OpenCount() > 0)) return kInUse;
  if (in_memory) {
    if (!source) return kNotFound;
  } else {
    // Contents first, name second: if the rename reached the device before the data, a power loss
    // could leave the target's name on an incomplete file. A missing source also ends here,
    // because it cannot be opened.
    const int32_t forced = ForceToDevice(services_, source_name);
    if (forced < 0) return forced;
    // The platform's Replace renames over the target and then forces the
    // folder to the device, so the swap survives a power loss; a failed
    // folder sync fails the replace although the new file is in place.
    if (!ReplaceFileByName(source_name, target_name)) return -static_cast<int32_t>(services_.SetOSError());
  }
  // The list is touched only after the disk step has succeeded, so the failures above leave both
  // entries in place.
  if (target) {
    FindObject(registry.Files, target.get(), index);
    dropped = std::move(registry.Files[index]);
    registry.Files.erase(registry.Files.begin() + static_cast<ptrdiff_t>(index));
  }
  if (source) {
    // Searched again because erasing the target may have shifted it: with the target at 1 and the
    // source at 3, the source is now at 2.
    FindObject(registry.Files, source.get(), index);
    registry.Files.erase(registry.Files.begin() + static_cast<ptrdiff_t>(index));
    source->TBaseFile::Rename(target_name);  // the name only: the disk file is in place
    Find(registry.Files, source->Name(), index);
    registry.Files.insert(registry.Files.begin() + static_cast<ptrdiff_t>(index), std::move(source));
  }
  return 0;
}

void TFileRegistry::GetFileList(bool in_memory, std::string_view mask, std::vector<std::string>& list,
                              bool with_extensions) {
  list.clear();
  if (!in_memory) {
    // The disk is asked, as the registry does not list closed physical files; the registry lock is
    // not taken for this.
    ListFiles(list, mask, with_extensions);
    return;
  }
  TList& registry = Registry(true);
  std::lock_guard<TCritSection> lock(registry.Lock);
  for (const std::shared_ptr<TBaseFile>& file : registry.Files) {
    // The mask sees the whole registered name while the result carries the bare one, so files of
    // two directories can appear under equal names.
    if (LikeCompare(file->Name(), mask, false, "", false)) list.push_back(BareName(file->Name(), with_extensions));
  }
}

namespace {

// Unique names are the directory, a prefix (often none), 16 random
// hexadecimal digits and the extension: nobody can put a file or a link
// under the next one in advance.
std::string UniqueName(std::string_view directory, std::string_view extension, std::string_view prefix = {}) {
  std::string name(directory);
  // An empty directory gets no delimiter and yields a plain name. "db", prefix "t" and ".tmp" give
  // "db\t", the 16 digits, then ".tmp".
  if (!name.empty() && name.back() != '\\' && name.back() != '/') name += '\\';
  return name + std::string(prefix) + platform::RandomNameText() + std::string(extension);
}

}  // namespace

void TFileRegistry::GetUniqueFileName(std::string_view directory, std::string_view extension, bool in_memory,
                                    std::string& name) {
  // After 65,536 names in use the last one drawn is given, and creating it
  // reports the name in use.
  for (uint32_t counter = 0; counter <= UINT16_MAX; ++counter) {
    name = UniqueName(directory, extension);
    // True only for the moment: FileExists has released the lock again, so someone else may take
    // the name before it is used. CreateUniqueFile closes that gap by choosing and creating under
    // one lock.
    if (!FileExists(name, in_memory)) return;
  }
}

int32_t TFileRegistry::CreateUniqueFile(std::string_view directory, std::string_view extension, bool in_memory,
                                      std::shared_ptr<TBaseFile>& file, std::string& name, bool temporary,
                                      bool hidden, std::string_view prefix, bool unnamed) {
  TList& registry = Registry(in_memory);
  std::lock_guard<TCritSection> lock(registry.Lock);
  // Counts 0 to 65,535, so 65,536 tries. A 16-bit counter would wrap to 0 and never pass
  // UINT16_MAX.
  for (uint32_t counter = 0; counter <= UINT16_MAX; ++counter) {
    name = UniqueName(directory, extension, prefix);
    size_t index;
    if (Find(registry.Files, name, index)) continue;
    std::shared_ptr<TBaseFile> created = NewFile(services_, name, in_memory);
    created->Temporary = temporary;
    created->Hidden = hidden;
    // Set only around CreateNew, so that an existing file of this name makes the creation fail
    // instead of being emptied.
    created->MustBeNew = true;
    created->Unnamed = unnamed && !in_memory;
    const int32_t result = created->CreateNew();
    created->MustBeNew = false;
    if (result >= 0 && in_memory) AttachQuota(*created);
    if (result < 0) {
      // Taken on disk (by a file, or a link, that is never followed).
      if (!in_memory && LastOSError() == EEXIST) continue;
      // Any other failure, such as a missing directory, would likely meet the next name too, so it
      // ends the search.
      return result;
    }
    registry.Files.insert(registry.Files.begin() + static_cast<ptrdiff_t>(index), created);
    file = std::move(created);
    return result;
  }
  return kInUse;
}

namespace {

// `directory` with a delimiter at its end.
std::string DirectoryPrefix(std::string_view directory) {
  std::string prefix(TrimBlanks(directory));
  if (prefix.empty() || (prefix.back() != '\\' && prefix.back() != '/')) prefix += '\\';
  return prefix;
}

// Whether `name` lies under `prefix` (a directory ending in a delimiter);
// either delimiter matches the other.
bool UnderDirectory(std::string_view name, std::string_view prefix) {
  const std::string_view trimmed = TrimBlanks(name);
  // At least one character must follow the delimiter, so a directory does not lie under itself.
  if (trimmed.size() <= prefix.size()) return false;
  // For the prefix "db\" this is the third character. "DB/x.dat" has a delimiter there and "DB"
  // equals "db", so it matches; "dbx\y" has an x there and does not. Files in deeper folders match
  // as well.
  const char last = trimmed[prefix.size() - 1];
  return (last == '\\' || last == '/') &&
         CompareFileName(trimmed.substr(0, prefix.size() - 1), prefix.substr(0, prefix.size() - 1)) == 0;
}

}  // namespace

// The cast below holds only for in-memory files, so callers test `in_memory` first. The search
// stops at the first matching directory in list order, which decides between nested directories.
void TFileRegistry::AttachQuota(TBaseFile& file) {
  for (const auto& [prefix, quota] : memory_quotas_) {
    if (UnderDirectory(file.Name(), prefix)) {
      static_cast<TMemoryFile&>(file).SetQuota(quota);
      return;
    }
  }
}

void TFileRegistry::SetMemoryQuota(std::string_view directory, std::shared_ptr<TMemoryQuota> quota) {
  const std::string prefix = DirectoryPrefix(directory);
  TList& registry = Registry(true);
  std::lock_guard<TCritSection> lock(registry.Lock);
  auto it = std::find_if(memory_quotas_.begin(), memory_quotas_.end(), [&](const auto& entry) {
    return CompareFileName(entry.first, prefix) == 0;
  });
  // A new quota for a known directory goes to the end of the list, which also changes its turn in
  // AttachQuota.
  if (it != memory_quotas_.end()) memory_quotas_.erase(it);
  if (quota) memory_quotas_.emplace_back(prefix, std::move(quota));
}

size_t TFileRegistry::DeleteMemoryDirectory(std::string_view directory) {
  const std::string prefix = DirectoryPrefix(directory);
  TList& registry = Registry(true);
  TFileList dropped;  // freed after the registry lock is left
  std::lock_guard<TCritSection> lock(registry.Lock);
  // Runs from the end down, so an erase shifts only entries already visited. Testing with `i--`
  // lets the unsigned index stop after 0 and handles an empty list.
  for (size_t i = registry.Files.size(); i-- > 0;) {
    TBaseFile& file = *registry.Files[i];
    if (!UnderDirectory(file.Name(), prefix) || file.OpenCount() > 0) continue;
    file.Delete();
    dropped.push_back(std::move(registry.Files[i]));
    registry.Files.erase(registry.Files.begin() + static_cast<ptrdiff_t>(i));
  }
  return dropped.size();
}

void TFileRegistry::Clear() {
  std::vector<std::shared_ptr<TBaseFile>> dropped;  // freed outside the locks
  for (TList* registry : {&physical_files_, &memory_files_}) {
    {
      std::lock_guard<TCritSection> lock(registry->Lock);
      // The swap empties the list in one short step under the lock, leaving the slow destruction
      // for later.
      dropped.swap(registry->Files);
    }
    // Needed in each round: otherwise the second swap would hand the physical files to the
    // in-memory list.
    dropped.clear();
  }
}

}  // namespace engine
