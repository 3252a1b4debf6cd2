// Files as the system expects them of the OS, on POSIX.
//
// The engine and the cleaner reach the disk only through `FileSystem` and
// `File`. `FileSystem::Default()` is the POSIX implementation unless a test
// installed another one; tests derive from `FileSystemWrapper`/`FileWrapper`
// to inject faults (short or failed writes, a full disk, a failed flush or
// folder sync).
//
// Every path given to a `FileSystem` may be Windows-style (`C:\dir\f.dat`,
// `\\SERVER\share\f.dat`) or a plain Linux path; the POSIX implementation maps
// it with path_map.h and matches missing components case-insensitively.
//
// Failures never throw: a call returns null, false or -1 and leaves an errno
// value in the calling thread's last error (last_error.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class FileAccess { kRead, kReadWrite };

// Who else may open the file while this handle is open. Shares are emulated
// with flock(2) held for the handle's life, so they hold between processes
// and between handles of one process alike. A conflict fails with EAGAIN.
enum class FileShare {
  kExclusive,  // nobody else, whatever access they ask for
  kShared,     // anyone who does not ask for exclusive use
};

enum class FileCreation {
  kOpenExisting,  // ENOENT when missing
  kCreateAlways,  // create or empty; a file held elsewhere is refused, never emptied
  kCreateNew,     // EEXIST when present, a link (even a dangling one) too
  kOpenAlways,    // open, or create when missing
  // A new file without a name (O_TMPFILE) in the folder of the path, held
  // exclusively, readable by its owner only: nobody else can open it, and
  // it goes with its handle, also when the process is killed. Where the
  // folder's file system keeps no unnamed files it is made under the path
  // as kCreateNew and its name removed at once.
  kCreateUnnamed,
};

struct FileOpenOptions {
  FileAccess access = FileAccess::kReadWrite;
  FileShare share = FileShare::kShared;
  FileCreation creation = FileCreation::kOpenExisting;
  // A file this open creates or empties is readable and writable by its
  // owner only (for files holding secrets); otherwise the umask decides.
  bool owner_only = false;
  // With kCreateNew: the last component is taken as spelled (see
  // ExistsAsSpelled), for a name its users always spell one way and that
  // is known to be free in every case: no case variant is looked for,
  // which would cost a listing of its folder. EEXIST when taken as spelled.
  bool as_spelled = false;
};

// The largest byte a range lock may cover: 2^63 - 1, the last valid offset.
inline constexpr int64_t kMaxLockEnd = INT64_MAX;

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;  // closing releases the share lock and range locks

  // Reads up to `count` bytes at `offset`. Returns the number read (fewer only
  // at the end of the file), or -1.
  virtual int64_t ReadAt(int64_t offset, void* buffer, int64_t count) = 0;
  // Writes `count` bytes at `offset`, growing the file as needed. Returns the
  // number written (fewer than `count` only when the device is full, with
  // ENOSPC as last error), or -1. A write of 0 bytes does nothing.
  virtual int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) = 0;
  virtual int64_t Size() = 0;  // -1 on failure
  // Sets the size exactly: cuts the file or extends it with zeros.
  virtual bool Truncate(int64_t size) = 0;
  // Forces written data to the device, with the size and whatever else a
  // later read needs (fdatasync), not the times: what a commit relies on
  // after a power loss. A new or renamed name needs its folder synced too
  // (FileSystem::SyncFolder).
  virtual bool Flush() = 0;

  // Byte-range locks with Windows semantics: never waiting; a range that
  // overlaps one held through any handle, this one included, in this process
  // or another, is refused (EAGAIN). Unlock releases exactly a range this
  // handle locked (anything else: EINVAL). Requires offset >= 0, length >= 1
  // and offset + length - 1 <= kMaxLockEnd. Locks die with the handle, and
  // with the process when it is killed. Locks are advisory: they exclude
  // other locks, not reads and writes. A read-only handle locks as surely as
  // a read/write one, whatever the file's mode or the caller's rights. Never
  // do two handles hold overlapping ranges; but handles of different
  // processes trying overlapping ranges at the same moment may all be
  // refused when two or more of them are read-only.
  virtual bool LockRange(int64_t offset, int64_t length) = 0;
  virtual bool UnlockRange(int64_t offset, int64_t length) = 0;

  // Removes `path`, the name of the file this handle holds, for a handle
  // opened with FileShare::kExclusive: no other handle can hold the file, so
  // the name goes without the probe FileSystem::Delete makes (which would
  // have to wait for this handle to close). The handle stays usable until
  // it is destroyed. Refused as Delete refuses a read-only file (EACCES);
  // EBUSY when `path` does not name this handle's file, EINVAL for a shared
  // handle.
  virtual bool DeleteHeld(std::string_view path) = 0;
};

struct FileInfo {
  bool is_directory = false;
  bool read_only = false;  // judged from the mode bits: no owner write bit
  int64_t size = 0;
  int64_t modified_seconds = 0;  // last write, seconds since 1970-01-01 UTC
  // Which entry it is: two paths naming one file or folder give one pair,
  // and a folder renamed away and another made in its place give two.
  uint64_t device = 0;
  uint64_t inode = 0;
};

struct DirEntry {
  std::string name;
  bool is_directory = false;
  bool read_only = false;
};

// The folder part of a path in either style, with its last separator
// (`C:\dir\f.dat` -> `C:\dir\`, `/a/f` -> `/a/`); "." for a bare name.
std::string FolderOf(std::string_view path);

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The file system every caller uses: the POSIX one unless replaced.
  static FileSystem* Default();
  // Installs `fs` as the default (null restores POSIX); returns the previous.
  static FileSystem* SetDefault(FileSystem* fs);
  static FileSystem* Posix();

  // Opens or creates a file. A read/write open of a file whose mode bits say
  // read-only is refused with EACCES, even for root. The handle holds the
  // file its path names when the call returns: a file deleted, renamed or
  // replaced while it was being opened is looked up again.
  virtual std::unique_ptr<File> Open(std::string_view path, const FileOpenOptions& options) = 0;
  virtual bool Stat(std::string_view path, FileInfo* info) = 0;
  // Whether `path` names an existing entry with its last component spelled
  // exactly so: the folders above it are matched as for every path, but a
  // missing name is not looked for in other cases, which would cost a
  // listing of its folder. For names their users always spell one way.
  virtual bool ExistsAsSpelled(std::string_view path) = 0;
  // Refused with EBUSY while any handle, in any process, holds the file open,
  // and with EACCES while the file is read-only.
  virtual bool Delete(std::string_view path) = 0;
  // Never overwrites (EEXIST when `to` exists); refused with EBUSY while
  // `from` is held open.
  virtual bool Rename(std::string_view from, std::string_view to) = 0;
  // The way a file is replaced: written completely beside its target and
  // flushed, then moved over it by MoveOver, then the folder of `to` synced
  // (SyncFolder), so the replacement survives a power loss. False when either
  // step fails; when only the sync failed, the move has been made.
  bool Replace(std::string_view from, std::string_view to) {
    return MoveOver(from, to) && SyncFolder(FolderOf(to));
  }
  // Replace without the folder sync, for a caller that moves several files
  // and syncs their folder once: `from` goes over `to` in one step
  // (rename(2)). An existing `to`, or one created meanwhile, is guarded as by
  // Delete: EBUSY while a handle holds it (its writes would go on into an
  // orphan), EACCES while it is read-only.
  virtual bool MoveOver(std::string_view from, std::string_view to) = 0;
  // Forces the folder's entries to the device (fsync of the folder), so that
  // files created, renamed or removed in it are found there after a power
  // loss. False when the folder cannot be opened or synced.
  virtual bool SyncFolder(std::string_view folder) = 0;
  virtual bool SetReadOnly(std::string_view path, bool read_only) = 0;
  virtual bool CreateDirectory(std::string_view path) = 0;
  virtual bool RemoveDirectory(std::string_view path) = 0;
  // Lists the entries of the folder of `pattern` whose names match its last
  // component: `*` any run, `?` one character, case-insensitive, "*.*" all.
  // "." and ".." are never listed. The order is the directory's own.
  virtual bool List(std::string_view pattern, std::vector<DirEntry>* entries) = 0;
  // Creates a new file exclusively (O_EXCL) in `directory`, named `prefix`,
  // the process id, a counter and `extension` ("<prefix><pid>_<n><extension>",
  // the extension with its dot); never reuses an existing name.
  // Opened read/write and exclusive; its full path goes to `*path`.
  virtual std::unique_ptr<File> CreateUnique(std::string_view directory, std::string_view prefix,
                                             std::string_view extension, std::string* path) = 0;
};

// Forwards every call; tests override what they want to break.
class FileWrapper : public File {
 public:
  explicit FileWrapper(std::unique_ptr<File> target) : target_(std::move(target)) {}
  int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
    return target_->ReadAt(offset, buffer, count);
  }
  int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
    return target_->WriteAt(offset, buffer, count);
  }
  int64_t Size() override { return target_->Size(); }
  bool Truncate(int64_t size) override { return target_->Truncate(size); }
  bool Flush() override { return target_->Flush(); }
  bool LockRange(int64_t offset, int64_t length) override { return target_->LockRange(offset, length); }
  bool UnlockRange(int64_t offset, int64_t length) override {
    return target_->UnlockRange(offset, length);
  }
  bool DeleteHeld(std::string_view path) override { return target_->DeleteHeld(path); }
  File* target() { return target_.get(); }

 private:
  std::unique_ptr<File> target_;
};

class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem* target) : target_(target) {}
  std::unique_ptr<File> Open(std::string_view path, const FileOpenOptions& options) override {
    return target_->Open(path, options);
  }
  bool Stat(std::string_view path, FileInfo* info) override { return target_->Stat(path, info); }
  bool ExistsAsSpelled(std::string_view path) override { return target_->ExistsAsSpelled(path); }
  bool Delete(std::string_view path) override { return target_->Delete(path); }
  bool Rename(std::string_view from, std::string_view to) override { return target_->Rename(from, to); }
  bool MoveOver(std::string_view from, std::string_view to) override { return target_->MoveOver(from, to); }
  bool SyncFolder(std::string_view folder) override { return target_->SyncFolder(folder); }
  bool SetReadOnly(std::string_view path, bool read_only) override {
    return target_->SetReadOnly(path, read_only);
  }
  bool CreateDirectory(std::string_view path) override { return target_->CreateDirectory(path); }
  bool RemoveDirectory(std::string_view path) override { return target_->RemoveDirectory(path); }
  bool List(std::string_view pattern, std::vector<DirEntry>* entries) override {
    return target_->List(pattern, entries);
  }
  std::unique_ptr<File> CreateUnique(std::string_view directory, std::string_view prefix,
                                     std::string_view extension, std::string* path) override {
    return target_->CreateUnique(directory, prefix, extension, path);
  }
  FileSystem* target() { return target_; }

 private:
  FileSystem* target_;
};

// Case-insensitive (ASCII) match of `name` against a mask of `*` and `?`.
// "*.*" and "*" match every name.
bool WildcardMatch(std::string_view mask, std::string_view name);

}  // namespace platform
