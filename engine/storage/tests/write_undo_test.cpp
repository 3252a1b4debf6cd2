// The undo record of a write of changes: after any sequence of writes,
// Restore gives back the files byte for byte, and says which file it could
// not put back.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/io/buffered_file.h"
#include "engine/foundation/io/engine_file.h"
#include "engine/storage/tests/storage_test_support.h"
#include "engine/storage/tests/table_files_fixture.h"
#include "engine/storage/write_undo.h"
#include "platform/file.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/temp_dir.h"

namespace engine::testing {
namespace {

using platform::testing::Fault;
using platform::testing::FaultFileSystem;

class WriteUndoTest : public ::testing::TestWithParam<bool /* in memory */> {
 protected:
  std::string Name(const std::string& leaf) const { return GetParam() ? "MEM\\" + leaf : dir_ / leaf; }

  std::unique_ptr<TEngineFile> Make(const std::string& leaf, const Bytes& bytes) {
    auto file = std::make_unique<TEngineFile>(*engine_);
    file->FileName = Name(leaf);
    file->InMemory = GetParam();
    file->CreateFile();
    if (!bytes.empty()) file->WriteAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
    return file;
  }

  static Bytes Contents(TEngineFile& file) {
    Bytes bytes(static_cast<size_t>(file.GetSize()));
    if (!bytes.empty()) file.ReadAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  }

  static Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
  }

  StartedEngine engine_;
  platform::testing::TempDir dir_;
};

TEST_P(WriteUndoTest, RestoreGivesBackEveryFileAsItWas) {
  struct Write {
    int file;
    int64_t position;
    size_t count;
  };
  struct Case {
    const char* what;
    std::vector<Write> writes;
  };
  const std::vector<Case> cases = {
      {"inside", {{0, 10, 20}}},
      {"across the end", {{0, 90, 30}}},
      {"past the end, leaving a hole", {{0, 150, 10}}},
      // The second write's image holds the first write's bytes: only the
      // reverse order ends with the oldest bytes.
      {"one region twice", {{0, 0, 40}, {0, 20, 40}, {0, 0, 100}}},
      {"two files interleaved", {{0, 5, 10}, {1, 0, 64}, {0, 5, 10}, {1, 60, 100}}},
      {"a file left alone", {{1, 0, 8}}},
  };
  for (const Case& c : cases) {
    const Bytes first = Pattern(100, 1), second = Pattern(64, 2);
    auto a = Make("a.dat", first);
    auto b = Make("b.dat", second);
    TWriteUndo undo;
    undo.Watch(*a);
    undo.Watch(*b);
    uint8_t seed = 100;
    for (const Write& write : c.writes) {
      const Bytes bytes = Pattern(write.count, seed++);
      (write.file == 0 ? *a : *b).WriteAt(write.position, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    ASSERT_TRUE(Contents(*a) != first || Contents(*b) != second) << c.what;
    EXPECT_EQ(undo.Restore(), nullptr) << c.what;
    EXPECT_EQ(Contents(*a), first) << c.what;
    EXPECT_EQ(Contents(*b), second) << c.what;
    // No longer watched: later writes stand.
    a->WriteAt(0, second.data(), 4);
    EXPECT_EQ(undo.Restore(), nullptr) << c.what;
    EXPECT_NE(Contents(*a), first) << c.what;
    a->Close();
    b->Close();
  }
}

TEST_P(WriteUndoTest, DroppedWritesStand) {
  auto a = Make("a.dat", Pattern(50, 1));
  TWriteUndo undo;
  undo.Watch(*a);
  const Bytes bytes = Pattern(80, 9);
  a->WriteAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
  EXPECT_TRUE(undo.Written());
  undo.Drop();
  EXPECT_EQ(undo.Restore(), nullptr);
  EXPECT_EQ(Contents(*a), bytes);
  a->Close();
}

INSTANTIATE_TEST_SUITE_P(Files, WriteUndoTest, ::testing::Values(false, true));

// `file` made at `path` holding `bytes`, then watched by `undo`.
void MakeWatched(TEngineFile& file, const std::string& path, const Bytes& bytes, TWriteUndo& undo) {
  file.FileName = path;
  file.CreateFile();
  file.WriteAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
  undo.Watch(file);
}

// A device that refuses the writes that would put a file back: Restore
// names that file; a file whose failed write changed nothing needs no
// write and is confirmed as it was.
TEST(WriteUndoFaults, RestoreNamesTheFileItCouldNotPutBack) {
  StartedEngine engine;
  platform::testing::TempDir dir;
  FaultFileSystem faults(".dat");
  const Bytes old(64, 0x11), changed(32, 0x22);
  for (const bool first_write_lands : {false, true}) {
    TEngineFile file(*engine);
    TWriteUndo undo;
    MakeWatched(file, dir / "a.dat", old, undo);
    // The first write lands or not; every later one fails.
    faults.Arm(Fault::Nth(platform::testing::kWriteOp, first_write_lands ? 2 : 1).Onward().Error(ENOSPC));
    EXPECT_EQ(RaisedCode([&] {
                file.WriteAt(8, changed.data(), static_cast<int32_t>(changed.size()));
                file.WriteAt(40, changed.data(), static_cast<int32_t>(changed.size()));
              }),
              DUVEZE_WRITEERR);
    EXPECT_EQ(undo.Restore(), first_write_lands ? &file : nullptr);
    faults.Disarm();
    file.Close();
  }
}


// A device whose reads of files ending with `suffix` return half of what
// was asked, while armed (a read the file could satisfy whole).
class HalfReads : public platform::FileSystemWrapper {
 public:
  explicit HalfReads(std::string suffix)
      : FileSystemWrapper(platform::FileSystem::Posix()), suffix_(std::move(suffix)) {
    previous_ = platform::FileSystem::SetDefault(this);
  }
  ~HalfReads() override { platform::FileSystem::SetDefault(previous_); }
  std::unique_ptr<platform::File> Open(std::string_view path, const platform::FileOpenOptions& options) override {
    std::unique_ptr<platform::File> file = FileSystemWrapper::Open(path, options);
    if (!file || !path.ends_with(suffix_)) return file;
    return std::make_unique<Half>(std::move(file), armed);
  }
  bool armed = false;

 private:
  class Half : public platform::FileWrapper {
   public:
    Half(std::unique_ptr<platform::File> target, const bool& armed) : FileWrapper(std::move(target)), armed_(armed) {}
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
      return FileWrapper::ReadAt(offset, buffer, armed_ && count > 1 ? count / 2 : count);
    }

   private:
    const bool& armed_;
  };
  std::string suffix_;
  platform::FileSystem* previous_ = nullptr;
};

// A before-image read that returns fewer bytes than the file holds there
// refuses the write: an image cut short would put back only part of what
// the write overwrote.
TEST(WriteUndoFaults, AShortImageReadRefusesTheWrite) {
  StartedEngine engine;
  platform::testing::TempDir dir;
  HalfReads reads(".dat");
  const Bytes old(64, 0x11), changed(32, 0x22);
  TEngineFile file(*engine);
  TWriteUndo undo;
  MakeWatched(file, dir / "a.dat", old, undo);
  reads.armed = true;
  const uint16_t code = RaisedCode([&] { file.WriteAt(8, changed.data(), static_cast<int32_t>(changed.size())); });
  reads.armed = false;
  EXPECT_EQ(code, DUVEZE_READERR);
  EXPECT_EQ(undo.Restore(), nullptr);
  Bytes now(old.size());
  file.ReadAt(0, now.data(), static_cast<int32_t>(now.size()));
  EXPECT_EQ(now, old);
  file.Close();
}

// A table file's before-images come from its cache: what each unit was on
// disk when it was read (or last written) under the table's locks. Units of
// 16 bytes on disk keep only 12 in memory, as a table unit may keep less
// than its disk image: the last 4 bytes on disk cannot be made again from
// the buffer, so only the bytes as read put the file back byte for byte.
class UnitOwner : public TBufferedFileOwner {
 public:
  bool IsRemote() const override { return false; }
  bool InTransaction() const override { return in_transaction; }
  bool Changed() const override { return true; }
  void MarkChanged() override {}
  bool StrictChangeDetection(TDataCursor*) override { return true; }
  bool BeginRead(TDataCursor*) override { return false; }
  bool ForceBufferFlush() const override { return false; }
  std::string GetTableName() const override { return "Units"; }
  std::string GetDirectoryPath() const override { return ""; }
  bool in_transaction = false;
};

class UnitFile : public TBufferedFile {
 public:
  UnitFile(TEngineServices& engine, UnitOwner& owner) : TBufferedFile(engine, &owner) {}
  std::unique_ptr<TBuffer> NewBuffer() override { return std::make_unique<TBuffer>(*this); }
  void RaiseBuffersCorrupt() override { Services().RaiseError(DUVEZE_FILECORRUPT); }
  void CheckCanAppend() override {}
  void BufferAppended() override { ++last; }
  int32_t GetMaxBufferCount() override { return 4; }
  int32_t GetReadAheadLimit() override { return 1; }
  uint32_t GetDiskBufferSize() override { return kDisk; }
  uint32_t GetBufferSize() override { return 12; }
  uint64_t GetBufferAreaOffset() override { return kHeader; }
  int32_t GetLastBufferNumber() override { return last; }
  uint32_t GetChangeCount() override { return 0; }
  uint8_t GetRecentCheckCount() override { return 2; }
  uint8_t GetCapacityStep() override { return 4; }
  void ReadHeader() override {}
  bool WriteHeader(bool) override { return false; }
  void MarkHeaderChanged() override {}
  void VerifyHeader() override {}
  bool RepairHeader(TDataCursor*, bool) override { return true; }
  bool RefreshHeader() override { return false; }

  static constexpr uint32_t kDisk = 16;
  static constexpr uint64_t kHeader = 32;
  int32_t last = 0;
};

TEST(WriteUndoOfCachedUnits, PutsTheFileBackFromTheBytesAsRead) {
  struct Case {
    const char* what;
    std::vector<int32_t> first_change;   // changed in the transaction
    bool first_commit;                   // ... and written by an intermediate commit
    std::vector<int32_t> second_change;  // then changed, and their write fails
    Fault fault;                         // the failing write, counted from the flush
  };
  const std::vector<Case> cases = {
      {"the second run fails", {2, 3, 4, 7}, false, {}, Fault::Nth(platform::testing::kWriteOp, 2).Error(ENOSPC)},
      {"a short first write", {2, 3, 4, 7}, false, {}, Fault::Nth(platform::testing::kWriteOp, 1).Short()},
      {"the last write lands and is reported failed", {1, 5}, false, {},
       Fault::Nth(platform::testing::kWriteOp, 2).After()},
      // The images of the units written by the first commit are the bytes it
      // wrote, not the bytes first read.
      {"after an intermediate commit", {2, 3, 7}, true, {3, 4, 5, 7},
       Fault::Nth(platform::testing::kWriteOp, 2).Error(ENOSPC)},
      // A unit appended by the first commit: the file grew, so its bytes
      // must come back too (read from the file: appended units keep no image).
      {"after a commit that appended", {2, 9}, true, {8, 9, 2}, Fault::Nth(platform::testing::kWriteOp, 2).After()},
  };
  StartedEngine engine;
  platform::testing::TempDir dir;
  FaultFileSystem faults(".dat");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnitOwner owner;
    UnitFile file(*engine, owner);
    file.FileName = dir / "units.dat";
    file.CreateFile();
    Bytes image(UnitFile::kHeader + 8 * UnitFile::kDisk);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 37 + 11);
    file.WriteAt(0, image.data(), static_cast<int32_t>(image.size()));
    file.last = 8;
    file.ResetBuffers();
    auto contents = [&] {
      Bytes bytes(static_cast<size_t>(file.GetSize()));
      file.ReadAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
      return bytes;
    };
    uint8_t fill = 0x40;
    auto change = [&](const std::vector<int32_t>& units) {
      for (int32_t n : units) {
        TBuffer* buffer = nullptr;
        ASSERT_TRUE(file.GetBuffer(nullptr, 0, n, false, 0, buffer));
        buffer->PutData(Bytes(12, fill++).data());
        file.ReleaseBuffer(buffer);
      }
    };
    owner.in_transaction = true;
    change(c.first_change);
    Bytes expected = image;
    std::vector<int32_t> failing = c.first_change;
    if (c.first_commit) {
      TWriteUndo commit;
      commit.Watch(file);
      file.FlushBuffers(false);
      commit.Drop();
      expected = contents();
      ASSERT_NE(expected, image);
      change(c.second_change);
      failing = c.second_change;
    }
    const int reads = faults.Count(platform::testing::kReadOp);
    TWriteUndo undo;
    undo.Watch(file);
    faults.Arm(c.fault);
    EXPECT_NE(RaisedCode([&] { file.FlushBuffers(false); }), 0);
    faults.Disarm();
    // Units read in the transaction need no read of the file for their
    // images; a unit appended in memory lies beyond the old size.
    if (!c.first_commit) { EXPECT_EQ(faults.Count(platform::testing::kReadOp), reads); }
    EXPECT_EQ(undo.Restore(), nullptr);
    EXPECT_EQ(contents(), expected);
    // The cache's images are forgotten with the bytes put back: a commit
    // that fails again still restores the same file.
    for (int32_t n : failing) {
      if (TBuffer* buffer = file.CachedBuffer(n)) buffer->SetDirty(true);
    }
    TWriteUndo again;
    again.Watch(file);
    faults.Arm(Fault::Nth(platform::testing::kWriteOp, 2).Error(ENOSPC));
    RaisedCode([&] { file.FlushBuffers(false); });
    faults.Disarm();
    EXPECT_EQ(again.Restore(), nullptr);
    EXPECT_EQ(contents(), expected);
    owner.in_transaction = false;
    file.DiscardBuffers();
    file.Close();
  }
}
}  // namespace
}  // namespace engine::testing
