#include "engine/foundation/io/base_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/io/engine_file.h"
#include "engine/foundation/io/memory_file.h"
#include "engine/foundation/io/physical_file.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/temp_dir.h"

namespace engine {
namespace {

using platform::testing::TempDir;

std::vector<uint8_t> Pattern(size_t size, uint8_t salt) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 31 + salt) % 251);
  return bytes;
}

TEST(MemoryFile, BlocksOf65528BytesAndContentsAcrossTheirEnds) {
  TDataEngine engine;
  struct Case {
    int32_t size;
    size_t blocks;
  };
  for (const Case& c : {Case{1, 1}, Case{65528, 1}, Case{65529, 2}, Case{131056, 2}, Case{131057, 3}}) {
    SCOPED_TRACE(c.size);
    TMemoryFile file(engine, "m");
    const int32_t id = file.CreateNew();
    const std::vector<uint8_t> data = Pattern(static_cast<size_t>(c.size), 3);
    ASSERT_EQ(file.Write(id, data.data(), c.size), c.size);
    EXPECT_EQ(file.BlockCount(), c.blocks);
    EXPECT_EQ(file.Capacity(), static_cast<int32_t>(c.blocks) * kMemoryFileBlockSize);
    EXPECT_EQ(file.GetSize(), c.size);
    // Read back in two unequal parts whose seam lies off the block edge.
    std::vector<uint8_t> back(data.size());
    const int32_t first = c.size / 3 + 1;
    file.Seek(id, 0, 0);
    ASSERT_EQ(file.Read(id, back.data(), first), first);
    ASSERT_EQ(file.Read(id, back.data() + first, c.size), c.size - first);
    EXPECT_EQ(back, data);
  }
}

TEST(MemoryFile, ReadsWritesAndSeeksAsAFileDoes) {
  TDataEngine engine;
  TMemoryFile file(engine, "m");
  const int32_t id = file.CreateNew();
  const std::vector<uint8_t> data = Pattern(100, 1);
  ASSERT_EQ(file.Write(id, data.data(), 100), 100);

  uint8_t buffer[200];
  EXPECT_EQ(file.Seek(id, 0, 90), 90);
  EXPECT_EQ(file.Read(id, buffer, 100), 10);  // only 10 remain
  EXPECT_EQ(std::memcmp(buffer, data.data() + 90, 10), 0);
  EXPECT_EQ(file.Seek(id, 1, 0), 100);
  EXPECT_EQ(file.Read(id, buffer, 100), 0);  // at the size
  EXPECT_EQ(file.Seek(id, 2, -16), 84);
  EXPECT_EQ(file.Seek(id, 7, 5), 84);  // unknown origin: unchanged
  EXPECT_EQ(file.Seek(99, 0, 5), 0);   // unknown handle
  EXPECT_EQ(file.Read(99, buffer, 10), 0);

  // Count 0 sets the end of the file at the position.
  file.Seek(id, 0, 5);
  EXPECT_EQ(file.Write(id, nullptr, 0), 0);
  EXPECT_EQ(file.GetSize(), 5);
  EXPECT_EQ(file.BlockCount(), 1u);  // blocks stay while the file only shrinks
  file.Seek(id, 0, 0);
  EXPECT_EQ(file.Write(id, nullptr, 0), 0);
  EXPECT_EQ(file.BlockCount(), 0u);  // cut to nothing: all freed

  // A second handle has its own position.
  ASSERT_EQ(file.Write(id, data.data(), 100), 100);
  const int32_t other = file.OpenHandle(false);
  EXPECT_EQ(file.Seek(other, 1, 0), 0);
  EXPECT_EQ(file.Read(other, buffer, 4), 4);
  EXPECT_EQ(file.Seek(id, 1, 0), 100);
}

TEST(MemoryFile, BadPositionsFailAndGrowthNeverShowsOldBytes) {
  TDataEngine engine;
  TMemoryFile file(engine, "m");
  const int32_t id = file.CreateNew();
  const std::vector<uint8_t> data = Pattern(1000, 9);
  ASSERT_EQ(file.Write(id, data.data(), 1000), 1000);

  // Writes that would land before the start or past 2^31 - 1 bytes change
  // nothing.
  struct Case {
    int64_t position;
    int32_t count;
  };
  for (const Case& c :
       {Case{-1, 1}, Case{-65528, 10}, Case{INT32_MAX, 1}, Case{INT32_MAX - 5, 10}, Case{int64_t{1} << 40, 1}}) {
    SCOPED_TRACE(c.position);
    file.Seek(id, 0, c.position);
    EXPECT_EQ(file.Write(id, data.data(), c.count), -1);
    EXPECT_EQ(file.GetSize(), 1000);
    EXPECT_EQ(file.Seek(id, 1, 0), c.position);
  }
  file.Seek(id, 0, -10);
  uint8_t byte;
  EXPECT_EQ(file.Read(id, &byte, 1), 0);
  EXPECT_EQ(file.Write(id, nullptr, 0), -1);  // no negative end of file either
  EXPECT_EQ(file.BlockCount(), 1u);

  // Shrink, then grow by setting the end and by writing past it: the bytes
  // in between read as zeros, not as what the blocks held before.
  file.Seek(id, 0, 10);
  file.Write(id, nullptr, 0);
  file.Seek(id, 0, 500);
  file.Write(id, nullptr, 0);
  file.Seek(id, 0, 800);
  ASSERT_EQ(file.Write(id, "x", 1), 1);
  std::vector<uint8_t> back(801);
  file.Seek(id, 0, 0);
  ASSERT_EQ(file.Read(id, back.data(), 2000), 801);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 10, data.begin()));
  EXPECT_TRUE(std::all_of(back.begin() + 10, back.begin() + 800, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(back[800], 'x');
}

TEST(MemoryFile, HandleIdsStayUniqueWhenTheyWrapAround) {
  TDataEngine engine;
  struct TLongLivedFile : TMemoryFile {
    using TMemoryFile::TMemoryFile;
    void SetLastHandleId(int32_t id) { next_handle_id_ = id; }
  } file(engine, "m");
  const int32_t early = file.CreateNew();  // 1, open all along
  ASSERT_EQ(early, 1);
  ASSERT_EQ(file.Write(early, "early", 5), 5);
  file.SetLastHandleId(INT32_MAX - 1);
  EXPECT_EQ(file.OpenHandle(false), INT32_MAX);
  const int32_t wrapped = file.OpenHandle(false);
  EXPECT_EQ(wrapped, 2);
  // Each handle keeps its own position, and closing one leaves the other.
  file.Seek(wrapped, 0, 1);
  EXPECT_EQ(file.Seek(early, 1, 0), 5);
  file.CloseHandle(wrapped);
  EXPECT_EQ(file.FindHandle(early), 0);
  EXPECT_EQ(file.OpenCount(), 2);
}

TEST(MemoryFile, RegionLocks) {
  TDataEngine engine;
  TMemoryFile file(engine, "m");
  EXPECT_TRUE(file.LockRegion(100, 10));   // [100, 110)
  EXPECT_FALSE(file.LockRegion(105, 15));  // overlaps its end
  EXPECT_FALSE(file.LockRegion(90, 11));   // overlaps its start
  EXPECT_FALSE(file.LockRegion(100, 1));   // same start
  EXPECT_TRUE(file.LockRegion(110, 10));   // adjacent
  EXPECT_TRUE(file.LockRegion(90, 10));
  EXPECT_FALSE(file.LockRegion(50, 0));
  EXPECT_FALSE(file.LockRegion(uint64_t{1} << 63, 1));
  EXPECT_FALSE(file.LockRegion(INT64_MAX, 2));
  EXPECT_TRUE(file.LockRegion(INT64_MAX, 1));
  EXPECT_FALSE(file.UnlockRegion(105, 1));   // no region starts there
  EXPECT_TRUE(file.UnlockRegion(100, 999));  // the length is not compared
  EXPECT_TRUE(file.LockRegion(105, 5));
}

// Random locks and unlocks of ranges through two handles of a memory file,
// against a model that checks every held range: a lock succeeds exactly
// when the range overlaps none held, an unlock exactly when the handle
// holds a range starting there. Ranges cluster near the top of the lock
// space and are taken in every order, as record bytes are.
TEST(MemoryFile, RegionLocksThroughHandlesAgreeWithAModel) {
  TDataEngine engine;
  TMemoryFile file(engine, "m");
  const int32_t handles[] = {file.OpenHandle(false), file.OpenHandle(false)};
  struct Held {
    uint64_t first, last;
    int32_t handle;
  };
  std::vector<Held> model;
  std::mt19937_64 random(7);
  constexpr uint64_t kTop = uint64_t{INT64_MAX};
  for (int step = 0; step < 20000; ++step) {
    const uint64_t offset = kTop - random() % 400;
    const uint64_t length = 1 + random() % (step % 3 == 0 ? 8 : 1);
    const int32_t handle = handles[random() % 2];
    if (length - 1 > kTop - offset) continue;
    const uint64_t last = offset + length - 1;
    if (random() % 2 == 0) {
      const bool free = std::none_of(model.begin(), model.end(),
                                     [&](const Held& held) { return held.first <= last && offset <= held.last; });
      ASSERT_EQ(file.LockRegionFor(handle, offset, length), free) << "step " << step;
      if (free) model.push_back({offset, last, handle});
    } else {
      auto at = std::find_if(model.begin(), model.end(),
                             [&](const Held& held) { return held.first == offset && held.handle == handle; });
      ASSERT_EQ(file.UnlockRegionFor(handle, offset, length), at != model.end()) << "step " << step;
      if (at != model.end()) model.erase(at);
    }
  }
  for (const Held& held : model) {
    EXPECT_FALSE(file.LockRegion(held.first, 1));
    EXPECT_TRUE(file.UnlockRegionFor(held.handle, held.first, held.last - held.first + 1));
  }
  EXPECT_TRUE(file.LockRegion(kTop - 400, 401));  // all given back
}

// ReadAt, WriteAt and SetSize name their position: the positions of the
// handles (one per handle in memory, one shared on disk) stay where they
// were, and every kind of file gives the same bytes.
TEST(BaseFile, PositionedTransfersLeaveTheHandlesPositions) {
  TempDir dir;
  TDataEngine engine;
  std::unique_ptr<TBaseFile> kinds[] = {std::make_unique<TMemoryFile>(engine, "m"),
                                        std::make_unique<TPhysicalFile>(engine, dir / "p.dat")};
  for (std::unique_ptr<TBaseFile>& file : kinds) {
    SCOPED_TRACE(file->Name());
    const int32_t id = file->CreateNew();
    ASSERT_GT(id, 0);
    const int32_t reader = file->OpenHandle(true);
    ASSERT_EQ(file->Seek(id, 0, 2), 2);
    const std::vector<uint8_t> data = Pattern(70000, 4);  // across a memory block's end
    ASSERT_EQ(file->WriteAt(id, 100, data.data(), 70000), 70000);
    ASSERT_EQ(file->WriteAt(id, 0, "head", 4), 4);
    EXPECT_EQ(file->GetSize(), 70100);
    std::vector<uint8_t> back(70200, 0xFF);
    EXPECT_EQ(file->ReadAt(reader, 0, back.data(), 70200), 70100);
    EXPECT_EQ(std::string(back.begin(), back.begin() + 4), "head");
    EXPECT_TRUE(std::all_of(back.begin() + 4, back.begin() + 100, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin() + 100));
    EXPECT_EQ(file->ReadAt(reader, 70100, back.data(), 10), 0);
    EXPECT_EQ(file->ReadAt(reader, -1, back.data(), 10), -1);
    EXPECT_EQ(file->WriteAt(id, -1, "x", 1), -1);
    EXPECT_EQ(file->WriteAt(reader, 0, "x", 1), -1);  // a read-only handle
    EXPECT_FALSE(file->SetSize(reader, 0));
    EXPECT_EQ(file->ReadAt(99, 0, back.data(), 10), 0);  // unknown handle
    // Cut, then extend with zeros.
    EXPECT_TRUE(file->SetSize(id, 50));
    EXPECT_TRUE(file->SetSize(id, 60));
    EXPECT_EQ(file->GetSize(), 60);
    EXPECT_EQ(file->ReadAt(id, 0, back.data(), 100), 60);
    EXPECT_TRUE(std::all_of(back.begin() + 50, back.begin() + 60, [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(file->SetSize(id, -1));
    EXPECT_EQ(file->Seek(id, 1, 0), 2);
    EXPECT_EQ(file->Seek(reader, 1, 0), file->Name() == "m" ? 0 : 2);
    file->CloseHandle(reader);
    file->CloseHandle(id);
  }
  // An in-memory file stays below 2^31 bytes.
  TMemoryFile memory(engine, "m");
  const int32_t id = memory.CreateNew();
  EXPECT_EQ(memory.MaxSize(), kMaxMemoryFileSize);
  EXPECT_EQ(memory.WriteAt(id, kMaxMemoryFileSize - 1, "xy", 2), -1);
  EXPECT_FALSE(memory.SetSize(id, kMaxMemoryFileSize + 1));
  EXPECT_EQ(memory.GetSize(), 0);
}

// Two sessions of one process reach one shared file through two engine
// handles: a range is given back only through the handle that locked it,
// on disk (one OS handle for both) as in memory. A refused unlock leaves
// the range held, so the other handle still cannot take it.
TEST(EngineFile, ARangeIsUnlockedOnlyThroughTheHandleThatLockedIt) {
  TempDir dir;
  TDataEngine engine;
  for (const bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "on disk");
    TEngineFile first(engine);
    first.FileName = dir / "shared.dat";
    first.InMemory = in_memory;
    first.CreateFile();
    first.Close();
    first.Open();
    TEngineFile second(engine);
    second.FileName = first.FileName;
    second.InMemory = in_memory;
    second.Open();
    ASSERT_EQ(first.File(), second.File());

    ASSERT_TRUE(first.SetRegionLock(true, 5000, 10));
    EXPECT_FALSE(second.SetRegionLock(false, 5000, 10));  // not its range
    EXPECT_FALSE(second.SetRegionLock(true, 5000, 10));   // still held
    EXPECT_FALSE(second.SetRegionLock(false, 7000, 1));   // held by nobody
    ASSERT_TRUE(second.SetRegionLock(true, 6000, 1));
    EXPECT_FALSE(first.SetRegionLock(false, 6000, 1));
    EXPECT_TRUE(first.SetRegionLock(false, 5000, 10));
    EXPECT_FALSE(first.SetRegionLock(false, 5000, 10));  // already given back
    EXPECT_TRUE(second.SetRegionLock(true, 5000, 10));
    EXPECT_TRUE(second.SetRegionLock(false, 5000, 10));
    EXPECT_TRUE(second.SetRegionLock(false, 6000, 1));
    second.Close();
    first.Close();
    if (in_memory) engine.FileRegistry().DeleteFile(first.FileName, true);
  }
}

// Every transfer of an engine file on a failing disk raises its read or
// write error, carrying the OS error that caused it.
TEST(EngineFile, DiskFaultsRaiseReadAndWriteErrors) {
  using platform::testing::Fault;
  TempDir dir;
  TDataEngine engine;
  // Breaks one kind of call of every file it opens, as a failing disk
  // would: a write that stops short on a full disk or fails, a read, a cut
  // or a flush that fails.
  platform::testing::FaultFileSystem disk;
  const Fault full_disk = Fault::Every(platform::testing::kWriteOp).Short().Error(ENOSPC);
  const Fault write_fails = Fault::Every(platform::testing::kWriteOp);
  const Fault read_fails = Fault::Every(platform::testing::kReadOp);
  const Fault cut_fails = Fault::Every(platform::testing::kTruncateOp);
  const Fault flush_fails = Fault::Every(platform::testing::kFlushOp);
  TEngineFile file(engine);
  file.FileName = dir / "f.dat";
  file.CreateFile();
  const std::vector<uint8_t> data = Pattern(100, 2);
  file.Write(data.data(), 100);
  std::vector<uint8_t> buffer(100);
  struct Case {
    const char* what;
    Fault fault;
    std::function<void()> call;
    TEngineErrorCode code;
  };
  const Case cases[] = {
      {"write on a full disk", full_disk, [&] { file.Write(data.data(), 100); }, DUVEZE_WRITEERR},
      {"positioned write on a full disk", full_disk, [&] { file.WriteAt(40, data.data(), 100); },
       DUVEZE_WRITEERR},
      {"failed write", write_fails, [&] { file.Write(data.data(), 10); }, DUVEZE_WRITEERR},
      {"failed positioned write", write_fails, [&] { file.WriteAt(0, data.data(), 10); }, DUVEZE_WRITEERR},
      {"failed read", read_fails, [&] { file.Read(buffer.data(), 10, true); }, DUVEZE_READERR},
      {"failed positioned read", read_fails, [&] { file.ReadAt(0, buffer.data(), 10, true); }, DUVEZE_READERR},
      {"failed cut", cut_fails, [&] { file.SetSize(10); }, DUVEZE_WRITEERR},
      {"failed cut by a write of nothing", cut_fails, [&] { file.Write(nullptr, 0); }, DUVEZE_WRITEERR},
      {"failed flush", flush_fails, [&] { file.Flush(); }, DUVEZE_WRITEERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    file.Seek(0, 0);
    disk.Arm(c.fault);
    int code = 0;
    uint32_t os_code = 0;
    try {
      c.call();
    } catch (const EDUVEZEEngineError& error) {
      code = error.ErrorCode;
      os_code = error.OSErrorCode;
    }
    disk.Disarm();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(os_code, DUVEZE_OSUNKNOWN);
  }
  EXPECT_GE(file.GetSize(), 100);  // nothing was cut
}

TEST(PhysicalFile, OneSharedPositionAndSeekFromTheEnd) {
  TempDir dir;
  TDataEngine engine;
  TPhysicalFile file(engine, dir / "p.dat");
  const int32_t a = file.CreateNew();
  ASSERT_GT(a, 0);
  const int32_t b = file.OpenHandle(false);
  const std::vector<uint8_t> data = Pattern(100, 5);
  ASSERT_EQ(file.Write(a, data.data(), 100), 100);
  EXPECT_EQ(file.GetSize(), 100);
  EXPECT_EQ(file.Seek(a, 2, -16), 84);
  EXPECT_EQ(file.Seek(b, 1, 0), 84);  // the handles share one position
  uint8_t buffer[50];
  EXPECT_EQ(file.Read(b, buffer, 50), 16);
  EXPECT_EQ(std::memcmp(buffer, data.data() + 84, 16), 0);
  file.Seek(a, 0, 5);
  EXPECT_EQ(file.GetSize(), 100);  // asking the size leaves the position
  EXPECT_EQ(file.Seek(a, 1, 0), 5);
  EXPECT_EQ(file.Write(a, nullptr, 0), 0);
  EXPECT_EQ(file.GetSize(), 5);
  EXPECT_FALSE(file.LockRegion(0, 0));
  EXPECT_TRUE(file.LockRegion(1000, 10));
  EXPECT_FALSE(file.LockRegion(1005, 1));  // refused by the OS, same process
  EXPECT_TRUE(file.UnlockRegion(1000, 10));
  file.CloseHandle(a);
  file.CloseHandle(b);
  EXPECT_FALSE(file.IsOpen());
}

TEST(PhysicalFile, ReadOnlyIsPerHandleAndTheAttributeMakesEveryHandleReadOnly) {
  TempDir dir;
  TDataEngine engine;
  const std::string name = dir / "p.dat";
  {
    TPhysicalFile creator(engine, name);
    const int32_t id = creator.CreateNew();
    ASSERT_EQ(creator.Write(id, "abcdef", 6), 6);
    creator.CloseHandle(id);
  }
  // A first opener that only reads does not stop a second one from writing.
  TPhysicalFile file(engine, name);
  const int32_t reader = file.OpenHandle(true);
  ASSERT_GT(reader, 0);
  const int32_t writer = file.OpenHandle(false);
  EXPECT_TRUE(file.Writable());
  EXPECT_EQ(file.Write(writer, "XY", 2), 2);
  EXPECT_EQ(file.Write(reader, "Z", 1), -1);
  EXPECT_EQ(engine.LastOSErrorCode(), DUVEZE_OSEACCES);
  file.Seek(reader, 0, 0);
  char buffer[6];
  EXPECT_EQ(file.Read(reader, buffer, 6), 6);
  EXPECT_EQ(std::string(buffer, 6), "XYcdef");
  file.CloseHandle(reader);
  file.CloseHandle(writer);

  ASSERT_TRUE(platform::FileSystem::Default()->SetReadOnly(name, true));
  TPhysicalFile locked(engine, name);
  const int32_t id = locked.OpenHandle(false);
  ASSERT_GT(id, 0);
  EXPECT_TRUE(locked.ReadOnlyAttribute);
  EXPECT_FALSE(locked.Writable());
  EXPECT_EQ(locked.Write(id, "Q", 1), -1);
  locked.CloseHandle(id);

  TPhysicalFile missing(engine, dir / "none.dat");
  EXPECT_EQ(missing.OpenHandle(false), -static_cast<int32_t>(DUVEZE_OSENOENT));
}

}  // namespace
}  // namespace engine
