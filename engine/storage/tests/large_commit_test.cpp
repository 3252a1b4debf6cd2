// A commit whose before-images are larger than a journal holds in memory:
// its journal goes out in parts, and whatever write of the commit fails or
// is the last before a crash, both tables of the commit end as they were
// before it or, for a crash, before or after it, never in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/commit_journal.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/tests/table_test_support.h"
#include "engine/storage/write_undo.h"
#include "platform/file.h"
#include "platform/testing/fault_file_system.h"

namespace engine {
namespace {

using platform::testing::Fault;
using platform::testing::FaultFileSystem;
using platform::testing::kWriteOp;
using testing::AppendRecord;
using testing::Bytes;
using testing::ReadCount;
using testing::ReadFileBytes;
using testing::SetCount;

namespace fs = std::filesystem;

// Records of 56 bytes, each its own unit: their images (112,000 bytes) take
// several times what a journal stages here.
constexpr int32_t kRecords = 2000;
constexpr size_t kStaged = 32768;

TDataTable& OpenShared(TDataDirectory& d, const std::string& name) {
  return d.OpenTable(name, "", false, false, false, false, false, true);
}

// The largest single write to a journal while it lives.
class JournalWrites : public platform::FileSystemWrapper {
 public:
  JournalWrites() : FileSystemWrapper(platform::FileSystem::Default()) {
    previous_ = platform::FileSystem::SetDefault(this);
  }
  ~JournalWrites() override { platform::FileSystem::SetDefault(previous_); }
  JournalWrites(const JournalWrites&) = delete;
  JournalWrites& operator=(const JournalWrites&) = delete;
  std::unique_ptr<platform::File> Open(std::string_view path, const platform::FileOpenOptions& options) override {
    std::unique_ptr<platform::File> file = FileSystemWrapper::Open(path, options);
    if (!file || !path.ends_with(kJournalSuffix)) return file;
    return std::make_unique<Logged>(std::move(file), largest);
  }
  int64_t largest = 0;

 private:
  class Logged : public platform::FileWrapper {
   public:
    Logged(std::unique_ptr<platform::File> target, int64_t& largest)
        : FileWrapper(std::move(target)), largest_(largest) {}
    int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
      largest_ = std::max(largest_, count);
      return FileWrapper::WriteAt(offset, buffer, count);
    }

   private:
    int64_t& largest_;
  };
  platform::FileSystem* previous_ = nullptr;
};

class LargeCommit : public testing::TableTest {
 protected:
  // A holds kRecords records counting 1, 2, ...; B one record counting 1.
  // Their files are kept in `master_` to start each run from.
  void SetUp() override {
    SetMaxStagedBytes(kStaged);
    TDataDirectory& d = Open(engine_->AddSession());
    testing::MakeTable(d, "A");
    testing::MakeTable(d, "B");
    TDataTable& a = OpenShared(d, "A");
    TDataTable& b = OpenShared(d, "B");
    d.StartTransaction(false);
    for (int32_t i = 1; i <= kRecords; ++i) AppendRecord(a, i);
    AppendRecord(b, 1);
    d.Commit(false, true, false);
    d.CloseTable(&a, false, false, false, false);
    d.CloseTable(&b, false, false, false, false);
    master_ = dir_ / "master";
    fs::create_directories(master_);
    for (const char* file : {"A.dat", "A.idx", "B.dat", "B.idx"}) fs::copy_file(PathOf(file), master_ / file);
  }

  void TearDown() override {
    SetMaxStagedBytes(kDefaultMaxStagedBytes);
    SetMaxJournalBytes(kDefaultMaxJournalBytes);
  }

  // The tables as SetUp left them, no journal or commit record beside.
  void StartFromMaster() {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(kJournalSuffix) || name.starts_with(kCommitRecordPrefix)) fs::remove(entry.path());
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(master_)) {
      fs::copy_file(entry.path(), PathOf(entry.path().filename().string()), fs::copy_options::overwrite_existing);
    }
  }

  // The change: every record of A negated, B's record set to 2, in one
  // transaction over both.
  static void Change(TDataDirectory& d) {
    TDataTable& a = OpenShared(d, "A");
    TDataTable& b = OpenShared(d, "B");
    d.StartTransaction(false);
    for (int32_t i = 1; i <= kRecords; ++i) SetCount(a, static_cast<uint32_t>(i), -i);
    SetCount(b, 1, 2);
    try {
      d.Commit(false, true, false);
    } catch (...) {
      d.Rollback(false);
      d.CloseTable(&a, false, false, false, false);
      d.CloseTable(&b, false, false, false, false);
      throw;
    }
    d.CloseTable(&a, false, false, false, false);
    d.CloseTable(&b, false, false, false, false);
  }

  // 1 when both tables hold the change, 0 when neither does, -1 otherwise.
  int Changed(TDataDirectory& d) {
    TDataTable& a = OpenShared(d, "A");
    TDataTable& b = OpenShared(d, "B");
    int changed_a = 0, unchanged_a = 0;
    for (int32_t i = 1; i <= kRecords; i += 97) {
      const int32_t count = ReadCount(a, static_cast<uint32_t>(i));
      changed_a += count == -i;
      unchanged_a += count == i;
    }
    const int32_t in_b = ReadCount(b, 1);
    d.CloseTable(&a, false, false, false, false);
    d.CloseTable(&b, false, false, false, false);
    const int checked = (kRecords + 96) / 97;
    if (changed_a == checked && in_b == 2) return 1;
    if (unchanged_a == checked && in_b == 1) return 0;
    return -1;
  }

  fs::path master_;
};

TEST_F(LargeCommit, AFailedWriteAnywherePutsBothTablesBackFromTheJournal) {
  TDataDirectory& d = Open(engine_->AddSession());
  {
    // Unbroken: the change stands, and no write of the journal carried
    // more than it stages.
    StartFromMaster();
    JournalWrites writes;
    Change(d);
    EXPECT_EQ(Changed(d), 1);
    EXPECT_GT(writes.largest, 0);
    EXPECT_LE(writes.largest, static_cast<int64_t>(kStaged));
  }
  const std::vector<std::string> files = {"A.dat", "A.idx", "B.dat", "B.idx"};
  for (int k = 1;; ++k) {
    SCOPED_TRACE("write " + std::to_string(k));
    StartFromMaster();
    FaultFileSystem faults;
    faults.Arm(Fault::Nth(kWriteOp, k).Error(ENOSPC));
    bool raised = false;
    try {
      Change(d);
    } catch (const EDUVEZEEngineError&) {
      raised = true;
    }
    const bool fired = faults.Fired();
    faults.Disarm();
    if (!fired) break;
    if (!raised) {
      // A step after the commit was done (the journal's clearing).
      EXPECT_EQ(Changed(d), 1);
      continue;
    }
    for (const std::string& file : files) {
      EXPECT_EQ(ReadFileBytes(PathOf(file)), ReadFileBytes((master_ / file).string())) << file;
    }
    EXPECT_FALSE(JournalPending(*engine_, TCommitJournal::NameFor(PathOf("A.dat"))));
    EXPECT_EQ(Changed(d), 0);
  }
}

TEST_F(LargeCommit, ACrashAtAnyWriteLeavesBothTablesBeforeOrAfter) {
  TDataDirectory& d = Open(engine_->AddSession());
  bool saw_before = false, saw_after = false;
  for (int k = 1;; ++k) {
    SCOPED_TRACE("write " + std::to_string(k));
    StartFromMaster();
    const int run = testing::RunDyingAtCall(dir_.path(), kWriteOp, k, [](TDataDirectory& d) { Change(d); });
    ASSERT_TRUE(run == testing::kDiedAtTheCall || run == testing::kRanThrough) << run;
    const int changed = Changed(d);
    EXPECT_NE(changed, -1);
    saw_before |= changed == 0;
    saw_after |= changed == 1;
    if (run == testing::kRanThrough) break;
  }
  EXPECT_TRUE(saw_before);
  EXPECT_TRUE(saw_after);
}

// The k-th write of a table file fails; after it, the m-th read of a
// journal fails once (a passing fault of the device), the journal left
// whole. Files opened meanwhile keep the shared state.
class TableWriteThenJournalRead : public platform::FileSystemWrapper {
 public:
  struct State {
    int k = 0, m = 0, writes = 0, reads = 0;
    bool armed = true, write_failed = false, read_failed = false;
  };
  TableWriteThenJournalRead(int k, int m) : FileSystemWrapper(platform::FileSystem::Default()) {
    state_->k = k;
    state_->m = m;
    previous_ = platform::FileSystem::SetDefault(this);
  }
  ~TableWriteThenJournalRead() override {
    state_->armed = false;
    platform::FileSystem::SetDefault(previous_);
  }
  TableWriteThenJournalRead(const TableWriteThenJournalRead&) = delete;
  TableWriteThenJournalRead& operator=(const TableWriteThenJournalRead&) = delete;
  std::unique_ptr<platform::File> Open(std::string_view path, const platform::FileOpenOptions& options) override {
    std::unique_ptr<platform::File> file = FileSystemWrapper::Open(path, options);
    if (!file) return file;
    return std::make_unique<Broken>(std::move(file), state_, path.ends_with(kJournalSuffix));
  }
  bool WriteFailed() const { return state_->write_failed; }
  bool ReadFailed() const { return state_->read_failed; }

 private:
  class Broken : public platform::FileWrapper {
   public:
    Broken(std::unique_ptr<platform::File> target, std::shared_ptr<State> state, bool journal)
        : FileWrapper(std::move(target)), state_(std::move(state)), journal_(journal) {}
    int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
      State& s = *state_;
      if (s.armed && !journal_ && !s.write_failed && ++s.writes == s.k) {
        s.write_failed = true;
        errno = EIO;
        return -1;
      }
      return FileWrapper::WriteAt(offset, buffer, count);
    }
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
      State& s = *state_;
      if (s.armed && journal_ && s.write_failed && !s.read_failed && ++s.reads == s.m) {
        s.read_failed = true;
        errno = EIO;
        return -1;
      }
      return FileWrapper::ReadAt(offset, buffer, count);
    }

   private:
    std::shared_ptr<State> state_;
    bool journal_;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  platform::FileSystem* previous_ = nullptr;
};

// A commit whose journal would pass what a recovery reads whole fails and
// is put back; one whose journal fits commits.
TEST_F(LargeCommit, ACommitWhoseJournalWouldPassItsBoundIsPutBack) {
  TDataDirectory& d = Open(engine_->AddSession());
  StartFromMaster();
  // A's images alone take 112,000 bytes.
  SetMaxJournalBytes(65536);
  try {
    Change(d);
    ADD_FAILURE() << "committed past the journal's bound";
  } catch (const EDUVEZEEngineError& error) {
    EXPECT_EQ(error.ErrorCode, DUVEZE_WRITEERR) << error.what();
  }
  for (const char* file : {"A.dat", "A.idx", "B.dat", "B.idx"}) {
    EXPECT_EQ(ReadFileBytes(PathOf(file)), ReadFileBytes((master_ / file).string())) << file;
  }
  EXPECT_FALSE(JournalPending(*engine_, TCommitJournal::NameFor(PathOf("A.dat"))));
  EXPECT_EQ(Changed(d), 0);
  SetMaxJournalBytes(kDefaultMaxJournalBytes);
  Change(d);
  EXPECT_EQ(Changed(d), 1);
}

// A rollback that cannot read one image back from the journal leaves the
// journal to put the tables back: the next opener finds them as before.
TEST_F(LargeCommit, AnImageUnreadableInTheRollbackLeavesTheJournalToPutTheTablesBack) {
  int unread = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE("table write " + std::to_string(k));
    StartFromMaster();
    // A session of its own: one a failed run left tables open in is not reused.
    TDataDirectory& d = Open(engine_->AddSession());
    bool write_failed = false, read_failed = false, raised = false;
    {
      TableWriteThenJournalRead faults(k, 1);
      try {
        Change(d);
      } catch (const EDUVEZEEngineError&) {
        raised = true;
      }
      write_failed = faults.WriteFailed();
      read_failed = faults.ReadFailed();
    }
    if (!write_failed) break;
    if (!read_failed) continue;
    ++unread;
    int changed = -2;
    try {
      changed = Changed(d);
    } catch (const EDUVEZEEngineError& error) {
      ADD_FAILURE() << "refused after the rollback: " << error.what();
      continue;
    }
    // Not raised: the write failed after the commit was done.
    EXPECT_EQ(changed, raised ? 0 : 1);
  }
  EXPECT_GT(unread, 0);
}

}  // namespace
}  // namespace engine
