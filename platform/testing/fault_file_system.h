// A file system for tests that counts calls and breaks chosen ones, the way
// a failing disk would: a write that fails or stops short on a full disk, a
// failed read, size, cut, flush, lock, unlock or folder sync, a rename, move
// or delete that fails, or a process that dies just before the call.
// Header-only.
//
// Installed as the default file system for its lifetime. The files it
// opens share its state through a shared pointer, so a handle the code
// under test keeps after the object died stays valid (and stops failing).
//
// Which calls are watched: a handle's calls when the path it was opened
// with passes the filter (all files without one); a call of the file
// system itself when the path it names (a move's target) passes it.
// Unwatched calls go straight through and are not counted.
//
// Thread-safe: the state is guarded by one mutex.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/last_error.h"

namespace platform::testing {

// The calls a FaultFileSystem counts and can break, as bits of a mask.
enum FileOp : unsigned {
  kReadOp = 1u << 0,
  kWriteOp = 1u << 1,
  kTruncateOp = 1u << 2,
  kFlushOp = 1u << 3,
  kLockOp = 1u << 4,
  kUnlockOp = 1u << 5,
  kSyncFolderOp = 1u << 6,
  kRenameOp = 1u << 7,
  kMoveOverOp = 1u << 8,
  kDeleteOp = 1u << 9,
  kSizeOp = 1u << 10,  // a handle's Size
};
inline constexpr int kFileOpCount = 11;
// The steps of writing files and putting them in place: writes, flushes,
// folder syncs, renames, moves and deletes.
inline constexpr unsigned kFileSteps = kWriteOp | kFlushOp | kSyncFolderOp | kRenameOp | kMoveOverOp | kDeleteOp;

// What an armed FaultFileSystem breaks: by default the at-th call of the
// kinds in `ops` fails with EIO. Built as Fault::Nth(kWriteOp, 3).Short().
struct Fault {
  enum How {
    kFail,       // the call is not made: -1 or false
    kShort,      // a write stores `keep` bytes and returns that number (a full disk)
    kFailAfter,  // the call is made, then reported failed
    kDie,        // the process ends (_exit(0)) before the call is made
    kPause,      // `pause` runs first, then the call is made as usual: the
                 // process held in the middle of its work
  };
  unsigned ops = 0;     // the calls that count towards `at`: FileOp bits
  int at = 1;           // the at-th of them since Arm is broken (1-based)...
  bool onward = false;  // ...and, with `onward`, every later one too
  How how = kFail;
  int error = EIO;      // the last error a broken call leaves
  int64_t keep = -1;    // kShort: bytes stored, -1 for half; a write of no
                        // more than that many bytes passes whole, uncounted
  // When set, only the writes it accepts count (and are broken).
  std::function<bool(int64_t offset, int64_t count)> when;
  std::function<void()> pause;  // kPause

  static Fault Nth(unsigned ops, int at) {
    Fault fault;
    fault.ops = ops;
    fault.at = at;
    return fault;
  }
  // Every call of the kinds in `ops`, from the next one on.
  static Fault Every(unsigned ops) { return Nth(ops, 1).Onward(); }
  Fault& Onward() {
    onward = true;
    return *this;
  }
  Fault& Short(int64_t bytes = -1) {
    how = kShort;
    keep = bytes;
    return *this;
  }
  Fault& After() {
    how = kFailAfter;
    return *this;
  }
  Fault& Die() {
    how = kDie;
    return *this;
  }
  Fault& Pause(std::function<void()> first) {
    how = kPause;
    pause = std::move(first);
    return *this;
  }
  Fault& Error(int value) {
    error = value;
    return *this;
  }
  Fault& When(std::function<bool(int64_t offset, int64_t count)> accept) {
    when = std::move(accept);
    return *this;
  }
};

class FaultFileSystem : public FileSystemWrapper {
 public:
  using PathFilter = std::function<bool(std::string_view path)>;

  // Watches every file; or those `watched` accepts.
  explicit FaultFileSystem(PathFilter watched = {})
      : FileSystemWrapper(FileSystem::Posix()), watched_(std::move(watched)), state_(std::make_shared<State>()) {
    previous_ = FileSystem::SetDefault(this);
  }
  // Watches the files whose path ends with `suffix`.
  explicit FaultFileSystem(std::string suffix) : FaultFileSystem(EndingWith(std::move(suffix))) {}
  ~FaultFileSystem() override {
    Disarm();
    FileSystem::SetDefault(previous_);
  }
  FaultFileSystem(const FaultFileSystem&) = delete;
  FaultFileSystem& operator=(const FaultFileSystem&) = delete;

  static PathFilter EndingWith(std::string suffix) {
    return [suffix = std::move(suffix)](std::string_view path) { return path.ends_with(suffix); };
  }
  static PathFilter NotEndingWith(std::string suffix) {
    return [suffix = std::move(suffix)](std::string_view path) { return !path.ends_with(suffix); };
  }

  // Breaks calls as `fault` says, counting from now; clears Fired().
  void Arm(Fault fault) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->fault = std::move(fault);
    state_->armed = true;
    state_->seen = 0;
    state_->fired = false;
  }
  // Breaks nothing more; Fired() keeps its answer.
  void Disarm() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->armed = false;
  }
  // True when a call was broken since the last Arm.
  bool Fired() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->fired;
  }

  // Watched calls of the kinds in `ops` made since construction or
  // ResetCounts, broken ones included.
  int Count(unsigned ops) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    int total = 0;
    for (int i = 0; i < kFileOpCount; ++i) {
      if (ops & (1u << i)) total += state_->counts[i];
    }
    return total;
  }
  int64_t BytesRead() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->bytes_read;
  }
  // The writes that reached the disk whole, in order.
  struct Write {
    int64_t offset;
    int64_t count;
  };
  std::vector<Write> Writes() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->writes;
  }
  void ResetCounts() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (int& count : state_->counts) count = 0;
    state_->bytes_read = 0;
    state_->writes.clear();
  }

  std::unique_ptr<File> Open(std::string_view path, const FileOpenOptions& options) override {
    std::unique_ptr<File> file = FileSystemWrapper::Open(path, options);
    if (!file || !Watched(path)) return file;
    return std::make_unique<FaultFile>(std::move(file), state_);
  }
  bool SyncFolder(std::string_view folder) override {
    return Make(folder, kSyncFolderOp, [&] { return FileSystemWrapper::SyncFolder(folder); });
  }
  bool Rename(std::string_view from, std::string_view to) override {
    return Make(to, kRenameOp, [&] { return FileSystemWrapper::Rename(from, to); });
  }
  bool MoveOver(std::string_view from, std::string_view to) override {
    return Make(to, kMoveOverOp, [&] { return FileSystemWrapper::MoveOver(from, to); });
  }
  bool Delete(std::string_view path) override {
    return Make(path, kDeleteOp, [&] { return FileSystemWrapper::Delete(path); });
  }

 private:
  // What a broken call does: the fault's way and error, taken under the lock.
  struct Break {
    Fault::How how = Fault::kFail;
    int error = 0;
    int64_t keep = -1;
    std::function<void()> pause;
  };

  struct State {
    std::mutex mutex;
    Fault fault;
    bool armed = false;
    int seen = 0;
    bool fired = false;
    int counts[kFileOpCount] = {};
    int64_t bytes_read = 0;
    std::vector<Write> writes;

    // Counts a call of `op` (a write of `count` bytes at `offset`) and says
    // whether it is broken, and how; dies here when the fault says so, and
    // pauses here (outside the lock), the call not broken, when it says so.
    bool Hit(FileOp op, Break* result, int64_t offset = 0, int64_t count = 0) {
      if (!HitLocked(op, result, offset, count)) return false;
      if (result->how != Fault::kPause) return true;
      result->pause();
      return false;
    }
    bool HitLocked(FileOp op, Break* result, int64_t offset, int64_t count) {
      std::lock_guard<std::mutex> lock(mutex);
      for (int i = 0; i < kFileOpCount; ++i) {
        if (op == (1u << i)) ++counts[i];
      }
      if (!armed || !(fault.ops & op)) return false;
      const bool short_write = op == kWriteOp && fault.how == Fault::kShort;
      if (op == kWriteOp && fault.when && !fault.when(offset, count)) return false;
      // A write that fits in what a short write keeps (a write of nothing
      // always does) is not broken and does not count.
      const int64_t keep = fault.keep < 0 ? count / 2 : fault.keep;
      if (short_write && keep >= count) return false;
      ++seen;
      if (seen < fault.at || (seen > fault.at && !fault.onward)) return false;
      if (fault.how == Fault::kDie) _exit(0);
      fired = true;
      if (fault.how == Fault::kPause) result->pause = fault.pause;
      result->how = fault.how == Fault::kShort && !short_write ? Fault::kFail : fault.how;
      result->error = fault.error;
      result->keep = keep;
      return true;
    }

    // Makes a call of kind `op` that answers `failed` when it fails.
    template <typename TResult, typename TCall>
    TResult Make(FileOp op, TCall call, TResult failed) {
      Break broken;
      if (!Hit(op, &broken)) return call();
      if (broken.how == Fault::kFailAfter) call();
      SetLastError(broken.error);
      return failed;
    }
  };

  bool Watched(std::string_view path) const { return !watched_ || watched_(path); }

  template <typename TCall>
  bool Make(std::string_view path, FileOp op, TCall call) {
    return Watched(path) ? state_->Make(op, call, false) : call();
  }

  class FaultFile : public FileWrapper {
   public:
    FaultFile(std::unique_ptr<File> target, std::shared_ptr<State> state)
        : FileWrapper(std::move(target)), state_(std::move(state)) {}

    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
      {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->bytes_read += count;
      }
      return state_->Make(kReadOp, [&] { return FileWrapper::ReadAt(offset, buffer, count); }, int64_t{-1});
    }
    int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
      Break broken;
      if (!state_->Hit(kWriteOp, &broken, offset, count)) {
        const int64_t written = FileWrapper::WriteAt(offset, buffer, count);
        if (written == count) {
          std::lock_guard<std::mutex> lock(state_->mutex);
          state_->writes.push_back({offset, count});
        }
        return written;
      }
      int64_t result = -1;
      if (broken.how == Fault::kShort) {
        result = broken.keep > 0 ? FileWrapper::WriteAt(offset, buffer, broken.keep) : 0;
      } else if (broken.how == Fault::kFailAfter) {
        FileWrapper::WriteAt(offset, buffer, count);
      }
      SetLastError(broken.error);
      return result;
    }
    bool Truncate(int64_t size) override {
      return state_->Make(kTruncateOp, [&] { return FileWrapper::Truncate(size); }, false);
    }
    bool Flush() override { return state_->Make(kFlushOp, [&] { return FileWrapper::Flush(); }, false); }
    int64_t Size() override { return state_->Make(kSizeOp, [&] { return FileWrapper::Size(); }, int64_t{-1}); }
    bool LockRange(int64_t offset, int64_t length) override {
      return state_->Make(kLockOp, [&] { return FileWrapper::LockRange(offset, length); }, false);
    }
    bool UnlockRange(int64_t offset, int64_t length) override {
      return state_->Make(kUnlockOp, [&] { return FileWrapper::UnlockRange(offset, length); }, false);
    }

   private:
    std::shared_ptr<State> state_;
  };

  PathFilter watched_;
  std::shared_ptr<State> state_;
  FileSystem* previous_ = nullptr;
};

}  // namespace platform::testing
