// The engine's registries of shared files: two of them, physical and
// in-memory (`in_memory` picks one), each sorted by CompareFileName under its
// own lock. The engine object owns one `TFileRegistry` and forwards its file
// operations to it. Rules the registry keeps:
//   - one `TBaseFile` per name in each registry, however many handles;
//   - an exclusive open, or any open of a file held exclusively, fails with
//     11013 while another handle is open; so does creating, renaming,
//     replacing or deleting a file some handle holds, and renaming onto a
//     listed name;
//   - an in-memory file stays listed after its last close, its data intact,
//     until it is deleted or the engine shuts down; creating it again empties
//     it; opening an in-memory name that was never created fails with 11010;
//   - a physical file leaves the registry at its last close (the disk file
//     stays); a temporary file of either kind is deleted at its last close.
//
// Results: a handle id, or 0, on success; a negated engine code on failure.
// Each operation holds its registry's lock throughout and takes a file's own
// locks only inside it, never the other way round. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/io/os_layer.h"

namespace engine {

class TBaseFile;
class TMemoryQuota;
class TEngineServices;

// Order of the registries: both names trimmed of blanks and control
// characters, then compared without regard to case (Windows-1252 letters).
// -1, 0 or 1.
int CompareFileName(std::string_view a, std::string_view b);

class TFileRegistry {
 public:
  // New files report OS errors through `services`.
  explicit TFileRegistry(TEngineServices& services) : services_(services) {}
  TFileRegistry(const TFileRegistry&) = delete;
  TFileRegistry& operator=(const TFileRegistry&) = delete;

  void EnterFileRegistryLock(bool in_memory);
  void LeaveFileRegistryLock(bool in_memory);
  bool FindFile(std::string_view name, bool in_memory, size_t& index);
  // Listed, or (physical) present on disk.
  bool FileExists(std::string_view name, bool in_memory);
  // `as_spelled`: see TBaseFile::CreateAsSpelled.
  int32_t CreateFile(std::string_view name, bool in_memory, std::shared_ptr<TBaseFile>& file, bool temporary,
                     bool hidden, bool as_spelled = false);
  // `read_only` asks for a read-only handle and tells, on return, whether
  // the handle is read-only.
  int32_t OpenFile(std::string_view name, bool in_memory, std::shared_ptr<TBaseFile>& file,
                   bool& read_only_attribute, bool& read_only, bool exclusive, bool temporary, bool hidden);
  int32_t CloseFile(TBaseFile* file, bool in_memory, int32_t handle);
  int32_t RenameFile(std::string_view old_name, bool in_memory, std::string_view new_name);
  int32_t DeleteFile(std::string_view name, bool in_memory);
  // Puts the completely written file `source_name` in the place of
  // `target_name` in one step, the way a rebuilt or restored file replaces
  // the old one: `target_name` then names the source's contents, and
  // `source_name` names nothing. On disk the source is forced to the device
  // first, then renamed over the target (which may be missing) and the
  // folder is synced; a listed entry of the source moves to the target's
  // name and a listed entry of the old target is forgotten. In memory the
  // source's entry takes the target's name and the old target's contents
  // go. Neither file may be held by a handle (11013): the target's handles
  // would go on with a file that no longer has a name. A missing source is
  // 11010, the same name twice 11013. On failure both files and both
  // entries stay as they were.
  int32_t ReplaceFile(std::string_view source_name, bool in_memory, std::string_view target_name);
  // Names matching `mask` (a LIKE pattern); physical files from the disk.
  void GetFileList(bool in_memory, std::string_view mask, std::vector<std::string>& list, bool with_extensions);
  // A name in `directory` no file of the registry (or disk) has yet: 16
  // random hexadecimal digits and `extension`, which nobody can guess.
  void GetUniqueFileName(std::string_view directory, std::string_view extension, bool in_memory,
                         std::string& name);
  // Creates a file under such a name, as CreateFile: the name is taken on
  // disk exclusively (O_EXCL, never through a link), so a name another
  // process creates between the choice and the creation is passed over,
  // never emptied; a temporary file is readable by its owner only. `name`
  // receives it (the name last tried on failure). The handle id, or a
  // negated engine code (11013 once 65,536 names drawn are all taken).
  // With `prefix`, the name starts with it (a bare name part): the digits
  // follow it. With `unnamed` a file on disk gets no name in its folder
  // (TBaseFile::Unnamed); the name only tells it in this registry.
  int32_t CreateUniqueFile(std::string_view directory, std::string_view extension, bool in_memory,
                           std::shared_ptr<TBaseFile>& file, std::string& name, bool temporary, bool hidden,
                           std::string_view prefix = {}, bool unnamed = false);
  size_t RegisteredFileCount(bool in_memory);
  // In-memory databases with a budget: every in-memory file created from
  // now on under `directory` (its name begins with the directory and a
  // delimiter, compared as names are) charges its blocks to `quota`
  // (memory_file.h); null takes the directory's quota back (files made
  // under it keep theirs). One quota per directory.
  void SetMemoryQuota(std::string_view directory, std::shared_ptr<TMemoryQuota> quota);
  // Deletes every in-memory file under `directory` that no handle holds;
  // the number deleted.
  size_t DeleteMemoryDirectory(std::string_view directory);
  // Forgets every file (shut-down). Engine files still attached keep their
  // file objects alive until they close; in-memory contents are lost.
  void Clear();

 private:
  struct TList {
    TCritSection Lock;
    std::vector<std::shared_ptr<TBaseFile>> Files;  // sorted by name
  };
  TList& Registry(bool in_memory) { return in_memory ? memory_files_ : physical_files_; }
  // Under the in-memory registry's lock: gives a new or re-created
  // in-memory file the quota of its directory, if any.
  void AttachQuota(TBaseFile& file);

  TEngineServices& services_;
  TList physical_files_;
  TList memory_files_;
  // Directories (each ending in a delimiter) and their quotas; under the
  // in-memory registry's lock.
  std::vector<std::pair<std::string, std::shared_ptr<TMemoryQuota>>> memory_quotas_;
};

}  // namespace engine
