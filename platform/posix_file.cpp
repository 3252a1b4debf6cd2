// The POSIX implementation of file.h.
//
// Share modes: every handle holds a flock(2) lock for its whole life, shared
// or exclusive. flock locks belong to the open file description, so they
// exclude other handles of this process as well as other processes, and they
// do not interact with the record locks below.
//
// Range locks: open file description (OFD) record locks exclude other
// handles and other processes and survive unrelated close() calls; the
// process's RangeLockTable adds what the kernel does not refuse (an overlap
// on the same handle) and keeps unlocks exact. A handle with a writable
// descriptor takes write locks; a read-only one takes read locks that check
// for any other lock on the range (PosixFile::ReadLockAlone), so the two kinds
// exclude each other and themselves alike.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/path_map.h"
#include "platform/range_lock_table.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace platform {

namespace {

// Largest single transfer; the kernel caps one read/write near 2 GiB anyway.
constexpr int64_t kMaxChunk = int64_t{1} << 30;

// False (EINVAL) for a path with a NUL byte, which the kernel would
// silently cut short.
bool WithoutNul(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return true;
  SetLastError(EINVAL);
  return false;
}

// Maps `path` for the file system; refuses names with a NUL byte.
bool LocalPath(std::string_view path, std::string* out) {
  if (!WithoutNul(path)) return false;
  *out = ToLocalPath(path);
  return true;
}

// LocalPath of the folder of `path`, with the last component as spelled:
// no case variant of the name is looked for (nor a NUL byte let through).
bool SpelledPath(std::string_view path, std::string* out) {
  if (!WithoutNul(path) || !LocalPath(FolderOf(path), out)) return false;
  const size_t cut = path.find_last_of("\\/");
  if (!out->empty() && out->back() != '/') *out += '/';
  *out += path.substr(cut == std::string_view::npos ? 0 : cut + 1);
  return true;
}

// stat(2) of `path` as OpenLocal finds it: as spelled first, resolved only
// when that names nothing; `*local` receives the text stat'ed. False with
// the last error set (EINVAL for a NUL byte).
bool StatLocal(std::string_view path, std::string* local, struct stat* st) {
  if (!WithoutNul(path)) return false;
  *local = MapPath(path, PathRootsFromEnvironment());
  if (::stat(local->c_str(), st) == 0) return true;
  if (LocalPath(path, local) && ::stat(local->c_str(), st) == 0) return true;
  SetLastError(errno);
  return false;
}

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0666) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens `path` for the file system. The usual path names its file as
// spelled: the mapped text is opened first (without creating anything), and
// only when that fails is each component resolved without regard to case
// (LocalPath) and opened as asked. Both give the same file: a path that
// opens as spelled exists as spelled, and resolving keeps such a path
// unchanged. `*local` receives the text that was opened; -1 with errno, or
// with the last error set when the path holds a NUL byte (`*refused`).
int OpenLocal(std::string_view path, int flags, mode_t mode, std::string* local, bool* refused,
              bool as_spelled = false) {
  *refused = false;
  if ((flags & O_EXCL) != 0 && as_spelled) {
    if (!SpelledPath(path, local)) {
      *refused = true;
      return -1;
    }
    return OpenRetrying(*local, flags, mode);
  }
  // A new file (O_EXCL) is usually missing: resolving comes first.
  if ((flags & O_EXCL) == 0 && path.find('\0') == std::string_view::npos) {
    *local = MapPath(path, PathRootsFromEnvironment());
    const int fd = OpenRetrying(*local, flags & ~O_CREAT, mode);
    if (fd >= 0) return fd;
  }
  if (!LocalPath(path, local)) {
    *refused = true;
    return -1;
  }
  return OpenRetrying(*local, flags, mode);
}

bool FlockNow(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Closes `fd` without disturbing the error being reported.
void CloseKeepingErrno(int fd) {
  int error = errno;
  ::close(fd);
  errno = error;
}

template <typename T>
T FailWith(int error, T result) {
  SetLastError(error);
  return result;
}

// The one call of renameat2(2) with RENAME_NOREPLACE: moves `from` to `to`
// unless `to` exists. 0, or -1 with errno: EEXIST when `to` exists; EINVAL or
// ENOSYS where the kernel or the file system cannot refuse to replace, which
// leaves the fallback to the caller.
int RenameNoReplace(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

bool ValidLockRange(int64_t offset, int64_t length) {
  return offset >= 0 && length >= 1 && length - 1 <= kMaxLockEnd - offset;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A share lock is taken on what an open found, and the path may have been
// deleted, renamed or replaced meanwhile; the lock then sits on a file the
// path no longer names. True when `path` still names the file of `*st`,
// which then describes it as it is now, under the lock.
bool StillNamed(const std::string& path, struct stat* st) {
  struct stat now;
  if (::stat(path.c_str(), &now) != 0 || !SameFile(now, *st)) return false;
  *st = now;
  return true;
}

// How often an open or a probe starts again when its path changed under it;
// only a path changed without pause by other processes exhausts it.
constexpr int kPathChangeRetries = 16;

// Opens `path` only to learn whether any handle holds it: any share lock held
// through another open file description makes LOCK_EX fail. On success `*fd`
// holds the file the path names exclusively (or is -1 when it could not be
// opened for the probe, which only happens when the caller may not read it),
// so nobody opens it with a share mode, or deletes, renames or replaces it
// through this layer, until the caller is done; `*st` describes it.
enum class Probe { kFree, kHeld, kFailed };
Probe ProbeUnheld(const std::string& path, int* fd, struct stat* st) {
  for (int attempt = 0;; ++attempt) {
    *fd = OpenRetrying(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (*fd < 0) {
      if (errno != EACCES && errno != EPERM && errno != ENXIO) return Probe::kFailed;
      // Unreadable to us, or a socket: it cannot be probed, so the operation
      // itself decides; lstat still gives the mode.
      return ::lstat(path.c_str(), st) == 0 ? Probe::kFree : Probe::kFailed;
    }
    if (::fstat(*fd, st) != 0) {
      CloseKeepingErrno(*fd);
      return Probe::kFailed;
    }
    if (!FlockNow(*fd, LOCK_EX)) {
      bool held = errno == EWOULDBLOCK;
      CloseKeepingErrno(*fd);
      if (held) errno = EBUSY;
      return held ? Probe::kHeld : Probe::kFailed;
    }
    if (StillNamed(path, st)) return Probe::kFree;
    ::close(*fd);
    if (attempt == kPathChangeRetries) {
      errno = EBUSY;
      return Probe::kHeld;
    }
  }
}

class PosixFile final : public File {
 public:
  PosixFile(int fd, bool writable, bool descriptor_writable, bool exclusive, const struct stat& st)
      : fd_(fd),
        writable_(writable),
        descriptor_writable_(descriptor_writable),
        exclusive_(exclusive),
        key_{st.st_dev, st.st_ino},
        owner_(RangeLockTable::NewOwner()) {}

  ~PosixFile() override {
    // The table forgets this handle's ranges before the descriptors close and
    // the kernel frees them (and, for an unlinked file, maybe the inode).
    if (locked_ever_) RangeLockTable::Instance().ReleaseOwner(key_, owner_);
    ::close(fd_);
  }

  int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
    if (offset < 0 || count < 0 || count > INT64_MAX - offset) return FailWith(EINVAL, int64_t{-1});
    char* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
      ssize_t n = ::pread(fd_, out + done, static_cast<size_t>(std::min(count - done, kMaxChunk)),
                          static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(int64_t{-1});
      }
      if (n == 0) break;  // end of file
      done += n;
    }
    return done;
  }

  int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
    if (offset < 0 || count < 0 || count > INT64_MAX - offset) return FailWith(EINVAL, int64_t{-1});
    if (count == 0) return 0;  // no syscall: nothing grows, nothing is cut
    if (!writable_) return FailWith(EACCES, int64_t{-1});
    const char* in = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
      ssize_t n = ::pwrite(fd_, in + done, static_cast<size_t>(std::min(count - done, kMaxChunk)),
                           static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == ENOSPC || errno == EDQUOT) return FailWith(ENOSPC, done);
        return Fail(int64_t{-1});
      }
      if (n == 0) return FailWith(ENOSPC, done);  // no progress: the device took nothing
      done += n;
    }
    return done;
  }

  int64_t Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Fail(int64_t{-1});
    return st.st_size;
  }

  bool Truncate(int64_t size) override {
    if (size < 0) return FailWith(EINVAL, false);
    if (!writable_) return FailWith(EACCES, false);
    int rc;
    do {
      rc = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 || Fail(false);
  }

  bool Flush() override {
    int rc;
    do {
      rc = ::fdatasync(fd_);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 || Fail(false);
  }

  bool LockRange(int64_t offset, int64_t length) override {
    if (!ValidLockRange(offset, length)) return FailWith(EINVAL, false);
    auto acquire = [&] {
      locked_ever_ = true;
      if (descriptor_writable_ ? SetKernelLock(F_WRLCK, offset, length) : ReadLockAlone(offset, length)) {
        return true;
      }
      if (errno == EACCES) errno = EAGAIN;  // POSIX allows either for a conflict
      return false;
    };
    return RangeLockTable::Instance().Lock(key_, owner_, offset, offset + (length - 1), acquire) ||
           Fail(false);
  }

  bool UnlockRange(int64_t offset, int64_t length) override {
    if (!ValidLockRange(offset, length)) return FailWith(EINVAL, false);
    auto release = [&] { return SetKernelLock(F_UNLCK, offset, length); };
    return RangeLockTable::Instance().Unlock(key_, owner_, offset, offset + (length - 1), release) ||
           Fail(false);
  }

  bool DeleteHeld(std::string_view path) override {
    if (!exclusive_) return FailWith(EINVAL, false);
    // The share lock keeps every other handle of this layer away, so the
    // file the check finds is the one unlinked.
    std::string local;
    struct stat st;
    if (!StatLocal(path, &local, &st)) return false;
    if (!(FileKey{st.st_dev, st.st_ino} == key_)) return FailWith(EBUSY, false);
    if ((st.st_mode & S_IWUSR) == 0) return FailWith(EACCES, false);
    return ::unlink(local.c_str()) == 0 || Fail(false);
  }

 private:
  // The exclusive lock of a handle whose descriptor is read-only. The kernel
  // grants a write lock only through a description open for writing, and a
  // read-only handle may not be allowed one (a read-only file, a read-only
  // mount, another user's file), so it never asks for one. It takes a read
  // lock, which refuses every write lock from then on, and then asks whether
  // any other description holds a lock of any kind on the range (F_OFD_GETLK
  // for a write lock needs no write access); when one does, it lets go again
  // and reports the conflict. Of two such handles racing for overlapping
  // ranges, the later check always sees the other's read lock, so they never
  // both hold; both may be refused, each as if it came while the other held.
  // Runs under the range table's lock, so no other handle of this process
  // tries meanwhile, and the range is new to this description: letting go
  // releases exactly what was taken.
  bool ReadLockAlone(int64_t offset, int64_t length) {
    if (!SetKernelLock(F_RDLCK, offset, length)) return false;
    struct flock probe = Request(F_WRLCK, offset, length);
    int error = 0;
    if (::fcntl(fd_, F_OFD_GETLK, &probe) != 0) {
      error = errno;
    } else if (probe.l_type != F_UNLCK) {
      error = EAGAIN;
    }
    if (error == 0) return true;
    // Should the release itself fail, the stray read lock refuses others
    // until the handle closes; it never lets two hold.
    SetKernelLock(F_UNLCK, offset, length);
    errno = error;
    return false;
  }

  static struct flock Request(short type, int64_t offset, int64_t length) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    lock.l_pid = 0;  // required for OFD locks
    return lock;
  }

  bool SetKernelLock(short type, int64_t offset, int64_t length) {
    struct flock lock = Request(type, offset, length);
    return ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }

  const int fd_;
  const bool writable_;             // the caller asked for read/write
  const bool descriptor_writable_;  // fd_ itself is O_RDWR: its locks are write locks
  const bool exclusive_;            // fd_ holds the exclusive share lock
  const FileKey key_;
  const uint64_t owner_;
  bool locked_ever_ = false;  // set under the range table's lock
};

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> Open(std::string_view path, const FileOpenOptions& options) override {
    if (options.creation == FileCreation::kCreateUnnamed) return CreateUnnamed(path);
    std::string local;
    const bool read_write = options.access == FileAccess::kReadWrite;
    const bool create_always = options.creation == FileCreation::kCreateAlways;
    // Emptying needs a writable descriptor even when the caller only reads.
    const bool descriptor_writable = read_write || create_always;
    int flags = O_CLOEXEC | O_NOCTTY | (descriptor_writable ? O_RDWR : O_RDONLY);
    switch (options.creation) {
      case FileCreation::kOpenExisting:
        break;
      case FileCreation::kCreateAlways:  // never O_TRUNC: the share lock comes first
      case FileCreation::kOpenAlways:
        flags |= O_CREAT;
        break;
      case FileCreation::kCreateNew:  // a link under the name is refused, never followed
      case FileCreation::kCreateUnnamed:
        flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
        break;
    }
    for (int attempt = 0;; ++attempt) {
      bool refused = false;
      int fd = OpenLocal(path, flags, options.owner_only ? 0600 : 0666, &local, &refused, options.as_spelled);
      if (refused) return nullptr;
      if (fd < 0) return Fail(nullptr);
      struct stat st;
      if (::fstat(fd, &st) != 0) return CloseAndFail(fd, errno);
      if (S_ISDIR(st.st_mode)) return CloseAndFail(fd, EISDIR);
      // The mode bits decide, not access(2): root may write anything.
      if (descriptor_writable && (st.st_mode & S_IWUSR) == 0 &&
          options.creation != FileCreation::kCreateNew) {
        return CloseAndFail(fd, EACCES);
      }
      // "Create always" empties the file only when nobody else holds it, so
      // it takes the exclusive lock first and shares afterwards if asked to.
      const bool exclusive = options.share == FileShare::kExclusive || create_always;
      if (!FlockNow(fd, exclusive ? LOCK_EX : LOCK_SH)) {
        return CloseAndFail(fd, errno == EWOULDBLOCK ? EAGAIN : errno);
      }
      // Deleted, renamed or replaced between the open and the lock: this is
      // no longer the file of the path. Holding the lock, the path cannot
      // change any more through this layer, so the check is final, and the
      // size it reads is the one to empty.
      if (!StillNamed(local, &st)) {
        ::close(fd);
        if (attempt == kPathChangeRetries) return FailWith(EAGAIN, nullptr);
        continue;
      }
      if (create_always) {
        if (st.st_size != 0 && ::ftruncate(fd, 0) != 0) return CloseAndFail(fd, errno);
        // A file left from before keeps its mode through O_CREAT.
        if (options.owner_only && (st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
          return CloseAndFail(fd, errno);
        }
        // Downgrading from exclusive cannot conflict: nobody else holds a lock.
        if (options.share == FileShare::kShared && !FlockNow(fd, LOCK_SH)) {
          return CloseAndFail(fd, errno);
        }
      }
      return std::make_unique<PosixFile>(fd, read_write, descriptor_writable,
                                         options.share == FileShare::kExclusive, st);
    }
  }

  // kCreateUnnamed. A killed process never leaves such a file behind: with
  // O_TMPFILE it never had a name; made under `path` instead, its name goes
  // at once, under the exclusive share lock, so that a kill leaves the name
  // only between the two calls.
  std::unique_ptr<File> CreateUnnamed(std::string_view path) {
    std::string folder;
    if (!LocalPath(FolderOf(path), &folder)) return nullptr;
    if (folder.empty()) folder = ".";
    int fd = OpenRetrying(folder, O_TMPFILE | O_RDWR | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) {
      struct stat st;
      if (::fstat(fd, &st) != 0) return CloseAndFail(fd, errno);
      if (!FlockNow(fd, LOCK_EX)) return CloseAndFail(fd, errno == EWOULDBLOCK ? EAGAIN : errno);
      return std::make_unique<PosixFile>(fd, true, true, true, st);
    }
    // Only a file system without unnamed files falls back; any other error
    // (a missing folder, no right to write there) is the answer.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Fail(nullptr);
    FileOpenOptions named;
    named.access = FileAccess::kReadWrite;
    named.share = FileShare::kExclusive;
    named.creation = FileCreation::kCreateNew;
    named.owner_only = true;
    std::unique_ptr<File> file = Open(path, named);
    if (file && !file->DeleteHeld(path)) return nullptr;
    return file;
  }

  bool Stat(std::string_view path, FileInfo* info) override {
    std::string local;
    struct stat st;
    if (!StatLocal(path, &local, &st)) return false;
    if (info != nullptr) {
      info->is_directory = S_ISDIR(st.st_mode);
      info->read_only = (st.st_mode & S_IWUSR) == 0;
      info->size = info->is_directory ? 0 : st.st_size;
      info->modified_seconds = st.st_mtim.tv_sec;
      info->device = st.st_dev;
      info->inode = st.st_ino;
    }
    return true;
  }

  bool ExistsAsSpelled(std::string_view path) override {
    std::string local;
    if (!SpelledPath(path, &local)) return false;
    struct stat st;
    return ::lstat(local.c_str(), &st) == 0 || Fail(false);
  }

  bool Delete(std::string_view path) override {
    std::string local;
    if (!LocalPath(path, &local)) return false;
    int fd;
    struct stat st;
    switch (ProbeUnheld(local, &fd, &st)) {
      case Probe::kFree:
        break;
      case Probe::kHeld:
      case Probe::kFailed:
        return Fail(false);
    }
    int error = 0;
    if (S_ISDIR(st.st_mode)) {
      error = EISDIR;
    } else if ((st.st_mode & S_IWUSR) == 0) {
      error = EACCES;  // a read-only file stays until its attribute is cleared
    } else if (::unlink(local.c_str()) != 0) {
      error = errno;
    }
    if (fd >= 0) ::close(fd);  // after the unlink: nobody slipped in meanwhile
    return error == 0 || FailWith(error, false);
  }

  bool Rename(std::string_view from, std::string_view to) override {
    std::string source, target;
    if (!LocalPath(from, &source) || !LocalPath(to, &target)) return false;
    int fd;
    struct stat st;
    switch (ProbeUnheld(source, &fd, &st)) {
      case Probe::kFree:
        break;
      case Probe::kHeld:
      case Probe::kFailed:
        return Fail(false);
    }
    // A name that differs from the source only in case resolves to the
    // source itself; the rename then changes the case, as the original file
    // system allows.
    struct stat existing;
    if (::lstat(target.c_str(), &existing) == 0 && SameFile(existing, st)) {
      std::string literal = LiteralLastComponent(to);
      if (literal != target) target = std::move(literal);
    }
    int error = 0;
    if (RenameNoReplace(source, target) != 0) {
      error = errno;
      if ((error == EINVAL || error == ENOSYS) && !S_ISDIR(st.st_mode)) {
        // The file system cannot rename without replacing: a hard link fails
        // on an existing name just the same, then the old name goes.
        error = 0;
        if (::link(source.c_str(), target.c_str()) != 0) {
          error = errno;
        } else if (::unlink(source.c_str()) != 0) {
          error = errno;
          ::unlink(target.c_str());
        }
      }
    }
    if (fd >= 0) ::close(fd);
    return error == 0 || FailWith(error, false);
  }

  bool MoveOver(std::string_view from, std::string_view to) override {
    std::string source, target;
    if (!LocalPath(from, &source) || !LocalPath(to, &target)) return false;
    for (int attempt = 0;; ++attempt) {
      struct stat st;
      if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return Fail(false);
        // No target: a move that cannot replace, so a file created and held
        // at the name meanwhile is guarded on the next round. Where the file
        // system cannot refuse to replace, a plain rename.
        if (RenameNoReplace(source, target) == 0) return true;
        if (errno == EEXIST && attempt < kPathChangeRetries) continue;
        if (errno != EINVAL && errno != ENOSYS) return Fail(false);
        return ::rename(source.c_str(), target.c_str()) == 0 || Fail(false);
      }
      // The target is removed by the rename, so it is guarded like a delete:
      // a handle still open on it would write on into an orphan.
      int fd = -1;
      switch (ProbeUnheld(target, &fd, &st)) {
        case Probe::kFree:
          break;
        case Probe::kHeld:
          return Fail(false);
        case Probe::kFailed:
          if (errno == ENOENT && attempt < kPathChangeRetries) continue;  // gone meanwhile
          return Fail(false);
      }
      if (!S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
        if (fd >= 0) ::close(fd);
        return FailWith(EACCES, false);
      }
      int error = ::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
      if (fd >= 0) ::close(fd);
      return error == 0 || FailWith(error, false);
    }
  }

  bool SyncFolder(std::string_view folder) override {
    std::string local;
    if (!LocalPath(folder, &local)) return false;
    if (local.empty()) local.push_back('.');  // the current folder
    int fd = OpenRetrying(local, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Fail(false);
    int rc;
    do {
      rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // EINVAL: the file system keeps no folder to sync (it syncs its entries
    // by itself, or never); there is nothing more to force.
    const int error = rc == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return error == 0 || FailWith(error, false);
  }

  bool SetReadOnly(std::string_view path, bool read_only) override {
    std::string local;
    if (!LocalPath(path, &local)) return false;
    struct stat st;
    if (::stat(local.c_str(), &st) != 0) return Fail(false);
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = read_only ? mode & ~mode_t{S_IWUSR | S_IWGRP | S_IWOTH} : mode | S_IWUSR;
    if (wanted == mode) return true;
    return ::chmod(local.c_str(), wanted) == 0 || Fail(false);
  }

  bool CreateDirectory(std::string_view path) override {
    std::string local;
    if (!LocalPath(path, &local)) return false;
    return ::mkdir(local.c_str(), 0777) == 0 || Fail(false);
  }

  bool RemoveDirectory(std::string_view path) override {
    std::string local;
    if (!LocalPath(path, &local)) return false;
    return ::rmdir(local.c_str()) == 0 || Fail(false);
  }

  bool List(std::string_view pattern, std::vector<DirEntry>* entries) override {
    entries->clear();
    if (pattern.find('\0') != std::string_view::npos) return FailWith(EINVAL, false);
    // Only the folder is resolved: the mask is matched, not looked up.
    std::string mapped = MapPath(pattern, PathRootsFromEnvironment());
    size_t slash = mapped.rfind('/');
    std::string mask = slash == std::string::npos ? mapped : mapped.substr(slash + 1);
    std::string folder =
        slash == std::string::npos ? std::string(".") : ResolveCase(mapped.substr(0, slash + 1));
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return Fail(false);
    const int dir_fd = ::dirfd(dir);
    for (;;) {
      errno = 0;
      dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      std::string_view name = entry->d_name;
      if (name == "." || name == ".." || !WildcardMatch(mask, name)) continue;
      DirEntry out;
      out.name = std::string(name);
      struct stat st;
      if (::fstatat(dir_fd, entry->d_name, &st, 0) == 0) {
        out.is_directory = S_ISDIR(st.st_mode);
        out.read_only = (st.st_mode & S_IWUSR) == 0;
      } else {
        out.is_directory = entry->d_type == DT_DIR;  // a dangling link, or gone meanwhile
      }
      entries->push_back(std::move(out));
    }
    int error = errno;
    ::closedir(dir);
    return error == 0 || FailWith(error, false);
  }

  std::unique_ptr<File> CreateUnique(std::string_view directory, std::string_view prefix,
                                     std::string_view extension, std::string* path) override {
    std::string folder;
    if (!LocalPath(directory, &folder)) return nullptr;
    if (prefix.find('\0') != std::string_view::npos || extension.find('\0') != std::string_view::npos) {
      return FailWith(EINVAL, nullptr);
    }
    if (!folder.empty() && folder.back() != '/') folder += '/';
    static std::atomic<uint32_t> counter{0};
    const std::string stem = folder + std::string(prefix) + std::to_string(::getpid()) + "_";
    // Bounded: a folder cannot plausibly hold this many of our names.
    for (int attempt = 0; attempt < 1 << 20; ++attempt) {
      std::string name = stem + std::to_string(counter.fetch_add(1)) + std::string(extension);
      int fd = OpenRetrying(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return Fail(nullptr);
      }
      struct stat st;
      if (::fstat(fd, &st) != 0) return CloseAndFail(fd, errno);
      // Someone opened it between our create and our lock: it is theirs now.
      // Deleted or renamed meanwhile: the name no longer names it.
      if (!FlockNow(fd, LOCK_EX) || !StillNamed(name, &st)) {
        ::close(fd);
        continue;
      }
      if (path != nullptr) *path = std::move(name);
      return std::make_unique<PosixFile>(fd, true, true, true, st);
    }
    return FailWith(EEXIST, nullptr);
  }

 private:
  static std::nullptr_t CloseAndFail(int fd, int error) {
    ::close(fd);
    SetLastError(error);
    return nullptr;
  }

  // `path` mapped with every folder resolved but its last component as given.
  static std::string LiteralLastComponent(std::string_view path) {
    std::string mapped = MapPath(path, PathRootsFromEnvironment());
    size_t slash = mapped.rfind('/', mapped.size() > 1 ? mapped.size() - 2 : 0);
    if (slash == std::string::npos) return mapped;
    return ResolveCase(mapped.substr(0, slash + 1)) + mapped.substr(slash + 1);
  }
};

std::atomic<FileSystem*> g_default{nullptr};

}  // namespace

std::string FolderOf(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string(".") : std::string(path.substr(0, cut + 1));
}

FileSystem* FileSystem::Posix() {
  static PosixFileSystem* posix = new PosixFileSystem;  // never destroyed: used until exit
  return posix;
}

FileSystem* FileSystem::Default() {
  FileSystem* fs = g_default.load(std::memory_order_acquire);
  return fs != nullptr ? fs : Posix();
}

FileSystem* FileSystem::SetDefault(FileSystem* fs) {
  FileSystem* previous = g_default.exchange(fs, std::memory_order_acq_rel);
  return previous != nullptr ? previous : Posix();
}

}  // namespace platform
