// The undo record of a write of changes: after any sequence of writes,
// Restore gives back the files byte for byte, and says which file it could
// not put back.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/io/engine_file.h"
#include "engine/storage/tests/storage_test_support.h"
#include "engine/storage/tests/table_files_fixture.h"
#include "engine/storage/write_undo.h"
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
    file.FileName = dir / "a.dat";
    file.CreateFile();
    file.WriteAt(0, old.data(), static_cast<int32_t>(old.size()));
    TWriteUndo undo;
    undo.Watch(file);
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

}  // namespace
}  // namespace engine::testing
