// Every pair of locks, one held and one asked for, between two processes,
// between two sessions of one process and between two threads: the answer
// must be the same whoever the other party is.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/data_directory.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_session.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/tests/storage_test_support.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_dir.h"

namespace engine {
namespace {

using platform::testing::Child;
using platform::testing::TempDir;

// Checks each ordered pair of locks against a small model: Claims lists the resources a lock
// touches, Conflict turns two lists into the expected answer, and RunMatrix compares it with what
// the real locks say. LockUser does the real locking on the table entries and the data file. An
// Actor decides where a LockUser runs: on the caller's thread, on a worker thread or in a forked
// child. The parties live through the whole matrix, so each lock taken must be released before the
// next pair starts.
enum Lock : int {
  kRead,            // table T: read lock
  kWrite,           // table T: write lock with the transaction byte
  kWriteAlone,      // table T: write lock without it
  kTransaction,     // table T: transaction lock
  kOtherRead,       // table U: read lock
  kOtherWrite,      // table U: write lock with the transaction byte
  kDatabaseWrite,   // every table region
  kDatabaseTrans,   // every transaction byte
  kRecord1,         // T's data file: record 1
  kRecord2,         // record 2
  kWholeTable,      // every record
  kSemaphore1,
  kSemaphore2,
  kLockCount
};

// Indexed by the Lock value, so the order must match the enum. A new lock needs a name here, or
// RunMatrix reads past the end, and a case in Claims, Take and Release.
const char* const kLockNames[] = {"read",       "write",          "write alone",    "transaction", "other read",
                                  "other write", "database write", "database trans", "record 1",    "record 2",
                                  "table",       "semaphore 1",    "semaphore 2"};

// What each lock claims: resource -> exclusive?
std::map<std::string, bool> Claims(Lock lock) {
  switch (lock) {
    case kRead: return {{"T region", false}};
    case kWrite: return {{"T region", true}, {"T trans", true}};
    case kWriteAlone: return {{"T region", true}};
    case kTransaction: return {{"T trans", true}};
    case kOtherRead: return {{"U region", false}};
    case kOtherWrite: return {{"U region", true}, {"U trans", true}};
    // Claims the regions but no transaction byte, so a transaction lock on T is expected to be
    // granted beside it, while "write" on T conflicts with both.
    case kDatabaseWrite: return {{"T region", true}, {"U region", true}};
    case kDatabaseTrans: return {{"T trans", true}, {"U trans", true}};
    case kRecord1: return {{"record 1", true}};
    case kRecord2: return {{"record 2", true}};
    // The whole table is modelled as the two records the matrix uses: it conflicts with each of
    // them, though they do not conflict with each other.
    case kWholeTable: return {{"record 1", true}, {"record 2", true}};
    case kSemaphore1: return {{"semaphore 1", true}};
    case kSemaphore2: return {{"semaphore 2", true}};
    default: return {};
  }
}

// Two locks conflict when they share a resource that at least one of them claims exclusively. Read
// against read shares "T region" with both flags false, so no conflict; read against database
// write meets an exclusive claim on it, so conflict; write alone against transaction shares
// nothing. The result is the same with the arguments swapped.
bool Conflict(Lock a, Lock b) {
  const auto claims_a = Claims(a);
  for (const auto& [resource, exclusive] : Claims(b)) {
    auto it = claims_a.find(resource);
    if (it != claims_a.end() && (exclusive || it->second)) return true;
  }
  return false;
}

// The least a TDataFile needs as its owner: a local, unchanged table outside a transaction and
// without a password key.
class LockMatrixTable : public TDataFileOwner {
 public:
  bool IsRemote() const override { return false; }
  bool InTransaction() const override { return false; }
  bool Changed() const override { return false; }
  void MarkChanged() override {}
  bool StrictChangeDetection(TDataCursor*) override { return true; }
  bool BeginRead(TDataCursor*) override { return false; }
  bool ForceBufferFlush() const override { return false; }
  std::string GetTableName() const override { return "T"; }
  std::string GetDirectoryPath() const override { return {}; }
  void CheckPassword(const TMD5Digest&) override {}
  std::span<uint8_t> PasswordKey() override { return {}; }
  int32_t GetReadAheadCount(TDataCursor*, int32_t, uint8_t) override { return 1; }
  int32_t GetBlobReadAheadCount(TDataCursor*, int32_t, uint8_t) override { return 1; }
  void DoLogMessage(TDataCursor*, const std::string&) override {}
};

// One party: a session with the directory open, the entries of tables T and
// U, and T's data file. Take answers whether the lock was granted.
class LockUser {
 public:
  LockUser(TDataEngine& engine, const std::string& dir)
      : session_(engine.AddSession()),
        directory_(session_.OpenDirectory("Matrix", dir, false, false, false)),
        t_(directory_.Locks()->GetTableLocks("T")),
        u_(directory_.Locks()->GetTableLocks("U")),
        file_(engine, &table_) {
    file_.FileName = dir + "/T.dat";
    file_.Open();
  }
  // The file is closed while the session still exists; the references into the session's directory
  // are not used after its removal.
  ~LockUser() {
    file_.Close();
    session_.Engine().RemoveSession(&session_);
  }
  bool Usable() const { return !directory_.ReadOnly; }

  // A refusal can come back as false or as an engine error, and both become false here. Other
  // exceptions pass through.
  bool Take(Lock lock) {
    try {
      switch (lock) {
        case kRead: return t_.ReadLock();
        case kWrite: return t_.WriteLock(true);
        case kWriteAlone: return t_.WriteLock(false);
        case kTransaction: return t_.TransactionLock();
        case kOtherRead: return u_.ReadLock();
        case kOtherWrite: return u_.WriteLock(true);
        // The database locks give no result to return, so coming back without an error counts as
        // granted.
        case kDatabaseWrite: directory_.Locks()->WriteLockDatabase(); return true;
        case kDatabaseTrans: directory_.Locks()->TransactionLockDatabase(); return true;
        case kRecord1: return file_.LockRecord(1);
        case kRecord2: return file_.LockRecord(2);
        case kWholeTable: return file_.LockTable();
        case kSemaphore1: return file_.LockSemaphore(1);
        case kSemaphore2: return file_.LockSemaphore(2);
        default: return false;
      }
    } catch (const EDUVEZEEngineError&) {
      return false;
    }
  }

  // For table and database locks, success also means that the entry's flags are back to 0. That
  // works because a party holds one lock at a time, and it exposes a lock left over from an
  // earlier pair.
  bool Release(Lock lock) {
    try {
      switch (lock) {
        case kRead: t_.ReadUnlock(); return t_.Flags() == 0;
        case kWrite: t_.WriteUnlock(true); return t_.Flags() == 0;
        case kWriteAlone: t_.WriteUnlock(false); return t_.Flags() == 0;
        case kTransaction: t_.TransactionUnlock(); return t_.Flags() == 0;
        case kOtherRead: u_.ReadUnlock(); return u_.Flags() == 0;
        case kOtherWrite: u_.WriteUnlock(true); return u_.Flags() == 0;
        case kDatabaseWrite: directory_.Locks()->WriteUnlockDatabase(); return t_.Flags() == 0;
        case kDatabaseTrans: directory_.Locks()->TransactionUnlockDatabase(); return t_.Flags() == 0;
        case kRecord1: return file_.UnlockRecord(1);
        case kRecord2: return file_.UnlockRecord(2);
        case kWholeTable: return file_.UnlockTable();
        case kSemaphore1: return file_.UnlockSemaphore(1);
        case kSemaphore2: return file_.UnlockSemaphore(2);
        default: return false;
      }
    } catch (const EDUVEZEEngineError&) {
      return false;
    }
  }

 private:
  // Declared before file_, which is given its address, so it is built first and destroyed last.
  LockMatrixTable table_;
  TDataSession& session_;
  TDataDirectory& directory_;
  TDataTableLocks& t_;
  TDataTableLocks& u_;
  TDataFile file_;
};

// The other party, wherever it runs.
class Actor {
 public:
  virtual ~Actor() = default;
  virtual bool Take(Lock lock) = 0;
  virtual bool Release(Lock lock) = 0;
};

// Runs its LockUser directly on the calling thread.
class SessionActor : public Actor {
 public:
  SessionActor(TDataEngine& engine, const std::string& dir) : user_(engine, dir) {}
  bool Take(Lock lock) override { return user_.Take(lock); }
  bool Release(Lock lock) override { return user_.Release(lock); }

 private:
  LockUser user_;
};

// A LockUser living on a thread of its own; each call runs there.
class ThreadActor : public Actor {
 public:
  ThreadActor(TDataEngine& engine, const std::string& dir) {
    // The LockUser is built, used and destroyed on the worker. The engine is captured by reference
    // and must outlive this actor; the path is copied. The constructor does not wait for the
    // LockUser: a job posted early stays queued until it is ready.
    worker_ = std::thread([this, &engine, dir] {
      LockUser user(engine, dir);
      for (;;) {
        std::function<bool(LockUser&)> job;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          // The predicate covers spurious wakeups and jobs posted before the worker began to wait.
          ready_.wait(lock, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        // An empty function is the signal to stop; returning destroys the LockUser on this thread.
        if (!job) return;
        // Runs with the mutex released, so a job waiting for a storage lock does not block Post.
        job(user);
      }
    });
  }
  ~ThreadActor() override {
    // Queued behind any earlier job, so those finish first. The join is required: destroying a
    // joinable std::thread terminates the program.
    Post(nullptr);
    worker_.join();
  }
  bool Take(Lock lock) override { return Run([lock](LockUser& u) { return u.Take(lock); }); }
  bool Release(Lock lock) override { return Run([lock](LockUser& u) { return u.Release(lock); }); }

 private:
  void Post(std::function<bool(LockUser&)> job) {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    ready_.notify_one();
  }
  bool Run(std::function<bool(LockUser&)> body) {
    // std::function needs a copyable callable and a promise can only be moved, hence the shared
    // pointer. It also keeps the promise alive on the worker if Run returns first.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = done->get_future();
    Post([body, done](LockUser& u) {
      done->set_value(body(u));
      return true;
    });
    // Blocks until the job has run, so a caller sees Take and Release as ordinary synchronous
    // calls.
    return answer.get();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<bool(LockUser&)>> jobs_;
  // Declared last, so the mutex, condition and queue exist before the thread that uses them
  // starts.
  std::thread worker_;
};

// A LockUser in a forked process with an engine of its own; commands and
// answers pass through a shared page.
class ProcessActor : public Actor {
 public:
  explicit ProcessActor(const std::string& dir) {
    // Mapped shared and before the fork, so both processes see the same bytes; ordinary memory
    // would be separate after the fork and answers would not come back.
    void* page = mmap(nullptr, sizeof(Command), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) std::abort();
    command_ = new (page) Command;
    child_ = std::make_unique<Child>([this, dir](Child& self) {
      // Created after the fork, so the child's engine and its lock state are separate from the
      // parent's.
      auto engine = std::make_unique<TDataEngine>();
      UseDataSessions(*engine);
      testing::UseQuickLocks(*engine);
      engine->Startup("duveze.lck");
      SetDataEngine(engine.get());
      auto user = std::make_unique<LockUser>(*engine, dir);
      // The first answer tells whether the directory opened writable; it is stored before Ready,
      // because the parent reads it right after AwaitReady.
      command_->answer = user->Usable();
      self.Ready();
      for (;;) {
        self.AwaitGo();
        switch (command_->op) {
          case 1: command_->answer = user->Take(static_cast<Lock>(command_->lock)); break;
          case 2: command_->answer = user->Release(static_cast<Lock>(command_->lock)); break;
          // Op 0, set by the destructor, ends the loop; the LockUser is then destroyed before the
          // engine it uses.
          default: return 0;
        }
        self.Ready();
      }
    });
    started_ = child_->AwaitReady() && command_->answer;
  }
  ~ProcessActor() override {
    // The op must be stored before Go wakes the child, and the page stays mapped until the child
    // has ended.
    command_->op = 0;
    child_->Go();
    child_->Wait();
    munmap(command_, sizeof(Command));
  }
  bool Started() const { return started_; }
  bool Take(Lock lock) override { return Ask(1, lock); }
  bool Release(Lock lock) override { return Ask(2, lock); }

 private:
  // Plain fields without atomics: Go and Ready hand the page back and forth, so only one side
  // touches it at a time.
  struct Command {
    int op = 0;
    int lock = 0;
    bool answer = false;
  };
  // False means either a refused lock or a child that did not report back.
  bool Ask(int op, Lock lock) {
    command_->op = op;
    command_->lock = lock;
    child_->Go();
    return child_->AwaitReady() && command_->answer;
  }

  Command* command_ = nullptr;
  std::unique_ptr<Child> child_;
  bool started_ = false;
};

class LockMatrix : public ::testing::Test {
 protected:
  LockMatrix() {
    // T's data file, made before anyone opens it.
    LockMatrixTable table;
    TDataFile file(*engine_, &table);
    file.FileName = dir_ / "T.dat";
    file.CreateFile();
    // No fields and no records: the record locks go by number, so records 1 and 2 need not exist.
    file.BuildFieldDefs({});
    file.WriteHeader(true);
    file.WriteFieldDefs();
    file.Close();
  }

  // Tries all 13 x 13 = 169 pairs. Failing to take or release the held lock stops the run, since
  // later pairs would start from a wrong state; a wrong answer is only recorded and the remaining
  // pairs still run.
  void RunMatrix(Actor& holder, Actor& asker) {
    for (int a = 0; a < kLockCount; ++a) {
      for (int b = 0; b < kLockCount; ++b) {
        const Lock held = static_cast<Lock>(a), asked = static_cast<Lock>(b);
        SCOPED_TRACE(std::string(kLockNames[a]) + " held, " + kLockNames[b] + " asked");
        ASSERT_TRUE(holder.Take(held));
        const bool granted = asker.Take(asked);
        EXPECT_EQ(granted, !Conflict(held, asked));
        // A refused ask has nothing to release, so it must leave nothing behind, even when the
        // lock claims two resources and only the second was taken.
        if (granted) { EXPECT_TRUE(asker.Release(asked)); }
        ASSERT_TRUE(holder.Release(held));
      }
    }
  }

  testing::StartedEngine engine_;
  TempDir dir_;
};

TEST_F(LockMatrix, BetweenTwoProcesses) {
  ProcessActor other(dir_.path());  // forked before this process holds anything
  ASSERT_TRUE(other.Started());
  SessionActor me(*engine_, dir_.path());
  // Both directions are run, so each process is once the holder and once the asker; Conflict is
  // symmetric, so the expected answers are the same.
  RunMatrix(me, other);
  RunMatrix(other, me);
}

TEST_F(LockMatrix, BetweenTwoSessionsOfOneProcess) {
  SessionActor first(*engine_, dir_.path());
  SessionActor second(*engine_, dir_.path());
  // Both sessions share one thread, so the holder cannot let go while the other asks: a
  // conflicting request has to give up by itself.
  RunMatrix(first, second);
}

TEST_F(LockMatrix, BetweenTwoThreads) {
  // Both threads share one engine. RunMatrix waits for each answer, so their calls do not overlap;
  // what differs from the session case is the thread each party lives on.
  ThreadActor first(*engine_, dir_.path());
  ThreadActor second(*engine_, dir_.path());
  RunMatrix(first, second);
}

}  // namespace
}  // namespace engine
