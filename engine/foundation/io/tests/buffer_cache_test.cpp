#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/io/buffer.h"
#include "engine/foundation/io/buffered_file.h"
#include "engine/foundation/core/data_engine.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/temp_dir.h"

namespace engine {
namespace {

using platform::testing::Fault;
using platform::testing::kReadOp;
using platform::testing::kWriteOp;
using platform::testing::TempDir;
using Bytes = std::vector<uint8_t>;

class TestTable : public TBufferedFileOwner {
 public:
  bool IsRemote() const override { return false; }
  bool InTransaction() const override { return in_transaction; }
  bool Changed() const override { return changed; }
  void MarkChanged() override { changed = true; }
  bool StrictChangeDetection(TDataCursor*) override { return strict; }
  bool BeginRead(TDataCursor*) override {
    ++begin_reads;
    return report_change;
  }
  bool ForceBufferFlush() const override { return force_flush; }
  std::string GetTableName() const override { return "Parts"; }
  std::string GetDirectoryPath() const override { return "C:\\DB"; }

  bool in_transaction = false;
  bool changed = false;
  bool strict = true;
  bool report_change = false;
  bool force_flush = false;
  int begin_reads = 0;
};

constexpr uint64_t kArea = 64;  // header bytes before unit 1

class TestFile : public TBufferedFile {
 public:
  TestFile(TDataEngine& engine, TestTable& table, uint16_t unit) : TBufferedFile(engine, &table), unit(unit) {}

  std::unique_ptr<TBuffer> NewBuffer() override { return std::make_unique<TBuffer>(*this); }
  void RaiseBuffersCorrupt() override { Services().RaiseError(DUVEZE_FILECORRUPT, {.TableName = "Parts"}); }
  void CheckCanAppend() override {
    if (last >= limit) Services().RaiseError(DUVEZE_TABLEFULL, {.TableName = "Parts"});
  }
  void BufferAppended() override {
    ++last;
    if (Table()) Table()->MarkChanged();
  }
  int32_t GetMaxBufferCount() override { return max_buffers; }
  int32_t GetReadAheadLimit() override { return 1; }
  uint32_t GetDiskBufferSize() override { return unit; }
  uint32_t GetBufferSize() override { return unit; }
  uint64_t GetBufferAreaOffset() override { return area; }
  int32_t GetLastBufferNumber() override { return last; }
  uint32_t GetChangeCount() override { return 0; }
  uint8_t GetRecentCheckCount() override { return 4; }
  uint8_t GetCapacityStep() override { return 4; }
  int32_t GetReadAheadCount(TDataCursor*, uint8_t) override { return read_ahead; }
  void ReadHeader() override {}
  bool WriteHeader(bool) override { return false; }
  void MarkHeaderChanged() override {}
  void VerifyHeader() override {}
  bool RepairHeader(TDataCursor*, bool) override { return true; }
  bool RefreshHeader() override { return false; }

  uint16_t unit;
  uint64_t area = kArea;  // as a header gives it
  int32_t last = 0;
  int32_t limit = 1 << 20;
  int32_t max_buffers = 8;
  int32_t read_ahead = 1;
};

Bytes UnitBytes(uint16_t unit, uint32_t salt) {
  Bytes bytes(unit);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(salt * 131 + i * 7 + 1);
  return bytes;
}

class BufferCache : public ::testing::Test {
 protected:
  // Files destroyed with buffers in use are recorded instead of aborting the
  // run; a test that expects none fails at its end.
  void SetUp() override {
    losses().clear();
    previous_loss_handler_ = SetBufferLossHandler([](std::string_view message) { losses().emplace_back(message); });
  }
  void TearDown() override {
    SetBufferLossHandler(previous_loss_handler_);
    EXPECT_TRUE(losses().empty()) << losses().front();
  }
  static std::vector<std::string>& losses() {
    static std::vector<std::string> recorded;
    return recorded;
  }

  // A file of `units` units of `unit` bytes (unit n holds UnitBytes(unit, n))
  // opened through the cache with `max_buffers` buffers; on disk unless
  // `in_memory`.
  std::unique_ptr<TestFile> MakeFile(uint16_t unit, int32_t units, int32_t max_buffers, bool in_memory = false) {
    const std::string path = in_memory ? "MEM\\parts.dat" : dir_ / "parts.dat";
    Bytes image(kArea, 0xEE);
    for (int32_t n = 1; n <= units; ++n) {
      const Bytes bytes = UnitBytes(unit, static_cast<uint32_t>(n));
      image.insert(image.end(), bytes.begin(), bytes.end());
    }
    if (in_memory) {
      TEngineFile writer(engine_);
      writer.FileName = path;
      writer.InMemory = true;
      writer.CreateFile();
      writer.Write(image.data(), static_cast<int32_t>(image.size()));
    } else {
      auto raw = platform::FileSystem::Posix()->Open(
          path,
          {platform::FileAccess::kReadWrite, platform::FileShare::kShared, platform::FileCreation::kCreateAlways});
      raw->WriteAt(0, image.data(), static_cast<int64_t>(image.size()));
    }
    auto file = std::make_unique<TestFile>(engine_, table_, unit);
    file->FileName = path;
    file->InMemory = in_memory;
    file->Open();
    file->last = units;
    file->max_buffers = max_buffers;
    file->ResetBuffers();
    fs_.ResetCounts();
    return file;
  }

  // The file's bytes as the disk holds them.
  Bytes DiskImage(TestFile& file) {
    auto raw = platform::FileSystem::Posix()->Open(
        file.FileName,
        {platform::FileAccess::kRead, platform::FileShare::kShared, platform::FileCreation::kOpenExisting});
    Bytes bytes(static_cast<size_t>(raw->Size()));
    raw->ReadAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
  }
  // Unit `number` of an image (fewer bytes, or none, past its end).
  static Bytes UnitOf(const Bytes& image, uint16_t unit, int32_t number) {
    const size_t start = std::min(image.size(), static_cast<size_t>(kArea + static_cast<uint64_t>(number - 1) * unit));
    const size_t end = std::min(image.size(), start + unit);
    return Bytes(image.begin() + static_cast<ptrdiff_t>(start), image.begin() + static_cast<ptrdiff_t>(end));
  }
  Bytes Disk(TestFile& file, int32_t number) { return UnitOf(DiskImage(file), file.unit, number); }

  static Bytes Contents(const TBuffer* buffer) { return Bytes(buffer->Data(), buffer->Data() + buffer->Size()); }

  TBuffer* Get(TestFile& file, int32_t number, bool read_ahead = false, uint8_t direction = 0) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(file.GetBuffer(nullptr, 0, number, read_ahead, direction, buffer));
    return buffer;
  }
  // Units 1..last fetched, changed and released: they stay in the cache.
  void ChangeUnits(TestFile& file, int32_t last) {
    for (int32_t n = 1; n <= last; ++n) {
      TBuffer* buffer = Get(file, n);
      buffer->SetDirty(true);
      file.ReleaseBuffer(buffer);
    }
  }

  int CodeOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const EDUVEZEEngineError& error) {
      return error.ErrorCode;
    }
    return 0;
  }

  TempDir dir_;
  // Counts the reads and logs the writes of the files; the default file
  // system while the fixture lives.
  platform::testing::FaultFileSystem fs_;
  TBufferLossHandler previous_loss_handler_ = nullptr;
  TDataEngine engine_;
  TestTable table_;
};

// Random gets, changes, appends, flushes, trims and transactions against a
// plain array of units. The cache must always hand out the model's bytes,
// hold them in every cached buffer, never write inside a transaction, never
// read for an append, and leave the disk equal to the model after every
// flush outside a transaction.
//
// Two mixes of steps. The first spreads over all of it. The second crowds a
// tiny cache with changed units and reads ahead over them outside any
// transaction, so that a batch read often has to flush to find room while
// its image of a changed unit is already read: a unit written by that flush
// must not then be reloaded from the older image.
TEST_F(BufferCache, MatchesAPlainArrayUnderRandomUse) {
  struct Mix {
    const char* name;
    uint32_t salts;
    uint32_t unit_span;     // unit size 8 + random() % unit_span
    uint32_t initial_span;  // units at start: initial_base + random() % initial_span
    int32_t initial_base;
    uint32_t buffers_span;  // 2 + random() % buffers_span buffers
    uint32_t read_ahead_span;
    uint32_t keep_one_in;  // a get leaves the unit unchanged one time in this many
    // Each step draws op in 0..99; below these: get, append, release a held
    // buffer, flush, trim, start a transaction, commit (rollback above).
    int get, append, release, flush, trim, start, commit;
  };
  const Mix mixes[] = {
      {"everything", 12, 40, 30, 0, 10, 6, 2, 45, 65, 72, 80, 85, 90, 95},
      {"changed units crowding read-ahead", 12, 8, 12, 8, 3, 8, 4, 78, 80, 86, 88, 90, 90, 90},
  };
  for (const Mix& mix : mixes) {
    for (uint32_t salt = 1; salt <= mix.salts; ++salt) {
      SCOPED_TRACE(testing::Message() << mix.name << ", salt " << salt);
      std::mt19937 random(salt);
      const uint16_t unit = static_cast<uint16_t>(8 + random() % mix.unit_span);
      const int32_t initial = mix.initial_base + static_cast<int32_t>(random() % mix.initial_span);
      std::unique_ptr<TestFile> file = MakeFile(unit, initial, static_cast<int32_t>(2 + random() % mix.buffers_span));
      table_ = TestTable();
      std::vector<Bytes> model;
      for (int32_t n = 1; n <= initial; ++n) model.push_back(UnitBytes(unit, static_cast<uint32_t>(n)));
      std::vector<Bytes> committed = model;
      size_t writes_at_start = 0;
      std::vector<TBuffer*> held;  // pinned across operations

      auto random_bytes = [&] {
        Bytes bytes(unit);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        return bytes;
      };
      auto verify_disk = [&] {
        const Bytes image = DiskImage(*file);
        for (int32_t n = 1; n <= file->last; ++n) {
          const TBuffer* cached = file->CachedBuffer(n);
          if (cached && cached->Dirty()) continue;
          ASSERT_EQ(UnitOf(image, unit, n), model[static_cast<size_t>(n - 1)]) << "unit " << n;
        }
      };

      for (int step = 0; step < 2500; ++step) {
        const int op = static_cast<int>(random() % 100);
        const int reads_before = fs_.Count(kReadOp);
        if (op < mix.get && file->last > 0) {  // get, maybe change, release or hold
          const int32_t number = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(file->last));
          file->read_ahead = 1 + static_cast<int32_t>(random() % mix.read_ahead_span);
          TBuffer* buffer = Get(*file, number, random() % 2 == 0, static_cast<uint8_t>(random() % 3));
          ASSERT_NE(buffer, nullptr);
          ASSERT_EQ(buffer->Number(), number);
          ASSERT_EQ(Contents(buffer), model[static_cast<size_t>(number - 1)]) << "unit " << number;
          if (random() % mix.keep_one_in != 0) {
            const Bytes bytes = random_bytes();
            buffer->PutData(bytes.data());
            model[static_cast<size_t>(number - 1)] = bytes;
          }
          if (held.size() < 3 && random() % 8 == 0) {
            held.push_back(buffer);
          } else {
            file->ReleaseBuffer(buffer);
          }
        } else if (op < mix.append) {  // append
          TBuffer* buffer = Get(*file, file->last + 1);
          ASSERT_NE(buffer, nullptr);
          ASSERT_EQ(Contents(buffer), Bytes(unit, 0));
          ASSERT_FALSE(buffer->Dirty());
          ASSERT_EQ(fs_.Count(kReadOp), reads_before);  // appending never reads
          const Bytes bytes = random_bytes();
          buffer->PutData(bytes.data());
          model.push_back(bytes);
          file->ReleaseBuffer(buffer);
        } else if (op < mix.release && !held.empty()) {
          file->ReleaseBuffer(held.back());
          held.pop_back();
        } else if (op < mix.flush && !table_.in_transaction) {
          file->FlushBuffers(true);
          verify_disk();
        } else if (op < mix.trim) {
          file->TrimBuffers();
          if (!table_.in_transaction && held.empty()) {
            ASSERT_LE(file->BufferCount(), file->max_buffers);
          }
        } else if (op < mix.start && !table_.in_transaction) {  // start: what went before is written
          for (TBuffer* buffer : held) file->ReleaseBuffer(buffer);
          held.clear();
          file->FlushBuffers(false);
          verify_disk();
          table_.in_transaction = true;
          committed = model;
          writes_at_start = fs_.Writes().size();
        } else if (op < mix.commit && table_.in_transaction) {  // commit
          for (TBuffer* buffer : held) file->ReleaseBuffer(buffer);
          held.clear();
          table_.in_transaction = false;
          file->FlushBuffers(false);
          committed = model;
          verify_disk();
        } else if (table_.in_transaction) {  // roll back: the table drops every buffer and restores its header
          for (TBuffer* buffer : held) file->ReleaseBuffer(buffer);
          held.clear();
          table_.in_transaction = false;
          file->DiscardBuffers();
          model = committed;
          file->last = static_cast<int32_t>(model.size());
        }
        if (table_.in_transaction) {
          ASSERT_EQ(fs_.Writes().size(), writes_at_start) << "wrote inside a transaction";
        }
        ASSERT_LE(file->BufferCount(), file->Capacity());
        for (int32_t n : file->RecencyOrder()) {
          ASSERT_LE(n, file->last);
          ASSERT_EQ(Contents(file->CachedBuffer(n)), model[static_cast<size_t>(n - 1)])
              << "unit " << n << ", step " << step;
        }
      }
      for (TBuffer* buffer : held) file->ReleaseBuffer(buffer);
      table_.in_transaction = false;
      file->FlushBuffers(false);
      const Bytes image = DiskImage(*file);
      for (int32_t n = 1; n <= file->last; ++n) ASSERT_EQ(UnitOf(image, unit, n), model[static_cast<size_t>(n - 1)]);
      EXPECT_EQ(file->GetUsedSize(), kArea + static_cast<uint64_t>(unit) * model.size());
      file->Close();
    }
  }
}

// The table that finds cached units keeps groups of adjacent units in one
// slot: a slot goes when its group's last unit goes, and the slots after
// it move back. Many groups in a large cache, walked in patterns that
// leave groups full, sparse or one unit each, must leave every unit findable
// where it lies and no unit found that is not cached: the structure check
// at every step, each cached unit's bytes, and every other unit looked up
// and not found.
TEST_F(BufferCache, AGroupedTableFindsExactlyTheCachedUnits) {
  struct Walk {
    const char* name;
    int32_t units;
    int32_t buffers;
    int32_t stride;      // distance between the units of one run (1: adjacent)
    int32_t run_span;    // a run touches 1 + random() % run_span units
    int32_t read_ahead;  // forward batches of up to this many units
  };
  const Walk walks[] = {
      {"scattered single units", 3000, 300, 0, 1, 1},
      {"adjacent runs read ahead", 3000, 300, 1, 40, 16},
      {"one unit per group", 3000, 300, 8, 60, 1},
      {"runs across a tiny table", 200, 180, 3, 30, 4},
  };
  for (const Walk& walk : walks) {
    SCOPED_TRACE(walk.name);
    std::mt19937 random(7);
    std::unique_ptr<TestFile> file = MakeFile(8, walk.units, walk.buffers, true);
    std::vector<bool> cached(static_cast<size_t>(walk.units) + 1);
    for (int step = 0; step < 400; ++step) {
      auto any_unit = [&] { return 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(walk.units)); };
      const int32_t run = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(walk.run_span));
      int32_t n = any_unit();
      for (int32_t i = 0; i < run; ++i) {
        if (i > 0) n = walk.stride == 0 ? any_unit() : 1 + (n - 1 + walk.stride) % walk.units;
        file->read_ahead = walk.read_ahead;
        TBuffer* buffer = Get(*file, n, walk.read_ahead > 1, 1);
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(Contents(buffer), UnitBytes(8, static_cast<uint32_t>(n))) << "unit " << n;
        file->ReleaseBuffer(buffer);
      }
      if (step % 97 == 96) file->TrimBuffers();
      ASSERT_EQ(file->CheckStructure(), "") << "step " << step;
      std::fill(cached.begin(), cached.end(), false);
      for (int32_t unit : file->RecencyOrder()) {
        cached[static_cast<size_t>(unit)] = true;
        ASSERT_EQ(Contents(file->CachedBuffer(unit)), UnitBytes(8, static_cast<uint32_t>(unit))) << "unit " << unit;
      }
      for (int32_t unit = 1; unit <= walk.units; ++unit) {
        if (!cached[static_cast<size_t>(unit)]) {
          ASSERT_EQ(file->CachedBuffer(unit), nullptr) << "unit " << unit;
        }
      }
      ASSERT_EQ(file->CachedBuffer(walk.units + 1), nullptr);
    }
    file->Close();
  }
}

// Which buffer a miss reuses, against a model of the recency chain: always
// the least recently used one that is neither changed nor pinned, whatever
// pins, changes, flushes, trims and transactions went before; a flush first
// when none is left outside a transaction, a larger capacity inside one.
TEST_F(BufferCache, ReusesTheLeastRecentlyUsedCleanUnpinnedBuffer) {
  struct Unit {
    bool dirty = false;
    int pins = 0;
  };
  for (uint32_t salt = 1; salt <= 6; ++salt) {
    SCOPED_TRACE(salt);
    std::mt19937 random(salt);
    std::unique_ptr<TestFile> file = MakeFile(8, 40, 6);
    table_ = TestTable();
    std::vector<int32_t> order;  // newest first
    std::map<int32_t, Unit> units;
    int32_t capacity = 6;
    std::vector<TBuffer*> held;

    auto oldest_usable = [&]() -> int32_t {
      for (auto at = order.rbegin(); at != order.rend(); ++at) {
        if (!units[*at].dirty && units[*at].pins == 0) return *at;
      }
      return 0;
    };
    auto flush = [&] {
      bool wrote = false;
      for (auto& [number, unit] : units) {
        if (unit.dirty && unit.pins == 0) {
          unit.dirty = false;
          wrote = true;
        }
      }
      return wrote;
    };
    auto drop = [&](int32_t number) {
      order.erase(std::find(order.begin(), order.end(), number));
      units.erase(number);
    };
    auto make_room = [&] {
      if (static_cast<int32_t>(order.size()) < capacity) return;
      int32_t victim = oldest_usable();
      if (!victim && !table_.in_transaction && flush()) victim = oldest_usable();
      if (victim) {
        drop(victim);
      } else {
        capacity += 4;
      }
    };
    auto get = [&](int32_t number) {
      const bool cached = units.count(number) > 0;
      if (cached) {
        order.erase(std::find(order.begin(), order.end(), number));
      } else {
        make_room();
      }
      order.insert(order.begin(), number);
      ++units[number].pins;
      held.push_back(Get(*file, number));
    };

    for (int step = 0; step < 3000; ++step) {
      const int op = static_cast<int>(random() % 100);
      if (op < 40) {
        get(1 + static_cast<int32_t>(random() % static_cast<uint32_t>(file->last)));
      } else if (op < 45) {  // an appended unit is changed at once: it is on no disk yet
        get(file->last + 1);
        held.back()->PutData(Bytes(8, 0xA5).data());
        units[held.back()->Number()].dirty = true;
      } else if (op < 75 && !held.empty()) {
        const size_t at = random() % held.size();
        TBuffer* buffer = held[at];
        if (random() % 2 == 0) {
          buffer->PutData(Bytes(8, static_cast<uint8_t>(step)).data());
          units[buffer->Number()].dirty = true;
        }
        --units[buffer->Number()].pins;
        file->ReleaseBuffer(buffer);
        held.erase(held.begin() + static_cast<ptrdiff_t>(at));
      } else if (op < 82 && !table_.in_transaction) {
        file->FlushBuffers(true);
        flush();
      } else if (op < 88) {
        file->TrimBuffers();
        while (static_cast<int32_t>(order.size()) > file->max_buffers) {
          int32_t victim = oldest_usable();
          if (!victim && !table_.in_transaction && flush()) victim = oldest_usable();
          if (!victim) break;
          drop(victim);
        }
        capacity = std::max(static_cast<int32_t>(order.size()), file->max_buffers);
      } else if (op < 94) {
        table_.in_transaction = !table_.in_transaction;
      }
      ASSERT_EQ(file->RecencyOrder(), order) << "step " << step;
      ASSERT_EQ(file->Capacity(), capacity) << "step " << step;
      for (const auto& [number, unit] : units) {
        const TBuffer* buffer = file->CachedBuffer(number);
        ASSERT_TRUE(buffer && buffer->Dirty() == unit.dirty && buffer->Pins() == unit.pins) << "unit " << number;
      }
    }
    for (TBuffer* buffer : held) file->ReleaseBuffer(buffer);
    file->DiscardBuffers();  // the steps' changes are not kept
    file->Close();
  }
}

TEST_F(BufferCache, FlushWritesEachRunOfConsecutiveUnitsOnce) {
  std::unique_ptr<TestFile> file = MakeFile(16, 6, 8);
  for (int32_t number : {5, 2, 1, 3}) {
    TBuffer* buffer = Get(*file, number);
    const Bytes bytes(16, static_cast<uint8_t>(number));
    buffer->PutData(bytes.data());
    file->ReleaseBuffer(buffer);
  }
  EXPECT_TRUE(file->FlushBuffers(false));
  const auto writes = fs_.Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].offset, static_cast<int64_t>(kArea));
  EXPECT_EQ(writes[0].count, 3 * 16);
  EXPECT_EQ(writes[1].offset, static_cast<int64_t>(kArea) + 4 * 16);
  EXPECT_EQ(writes[1].count, 16);
  EXPECT_EQ(file->Writes(), 2);
  for (int32_t number : {1, 2, 3, 5}) {
    EXPECT_FALSE(file->CachedBuffer(number)->Dirty());
    EXPECT_EQ(Disk(*file, number), Bytes(16, static_cast<uint8_t>(number)));
  }
  EXPECT_EQ(Disk(*file, 4), UnitBytes(16, 4));
  EXPECT_TRUE(table_.changed);
  EXPECT_FALSE(file->FlushBuffers(false));  // nothing left
}

TEST_F(BufferCache, DirtyPinnedBuffersAndFailedWrites) {
  std::unique_ptr<TestFile> file = MakeFile(16, 4, 8);
  TBuffer* pinned = Get(*file, 1);
  pinned->PutData(Bytes(16, 0xAA).data());
  TBuffer* other = Get(*file, 3);
  other->PutData(Bytes(16, 0xBB).data());
  file->ReleaseBuffer(other);
  EXPECT_EQ(CodeOf([&] { file->FlushBuffers(false); }), DUVEZE_FILECORRUPT);
  EXPECT_TRUE(file->FlushBuffers(true));
  EXPECT_TRUE(pinned->Dirty());
  EXPECT_FALSE(other->Dirty());
  EXPECT_EQ(Disk(*file, 1), UnitBytes(16, 1));
  file->ReleaseBuffer(pinned);

  // A write that fails keeps the changes in memory for the next flush.
  fs_.Arm(Fault::Nth(kWriteOp, 1).Error(ENOSPC));
  EXPECT_EQ(CodeOf([&] { file->FlushBuffers(false); }), DUVEZE_WRITEERR);
  EXPECT_TRUE(file->CachedBuffer(1)->Dirty());
  EXPECT_TRUE(file->FlushBuffers(false));
  EXPECT_EQ(Disk(*file, 1), Bytes(16, 0xAA));
}

TEST_F(BufferCache, AppendsNeverRead) {
  std::unique_ptr<TestFile> file = MakeFile(32, 0, 4);
  for (int32_t n = 1; n <= 200; ++n) {
    TBuffer* buffer = Get(*file, n);
    EXPECT_TRUE(buffer->Pins() == 1 && !buffer->Dirty());
    buffer->PutData(UnitBytes(32, static_cast<uint32_t>(n)).data());
    file->ReleaseBuffer(buffer);
  }
  file->FlushBuffers(false);
  EXPECT_EQ(fs_.Count(kReadOp), 0);
  EXPECT_EQ(file->Reads(), 0);
  EXPECT_EQ(file->last, 200);
  EXPECT_EQ(Disk(*file, 137), UnitBytes(32, 137));
  file->limit = 200;
  EXPECT_EQ(CodeOf([&] { Get(*file, 201); }), DUVEZE_TABLEFULL);
  EXPECT_EQ(file->CachedBuffer(201), nullptr);
}

TEST_F(BufferCache, InsideATransactionCapacityGrowsInsteadOfFlushing) {
  std::unique_ptr<TestFile> file = MakeFile(16, 4, 4);
  table_.in_transaction = true;
  for (int32_t n = 1; n <= 4; ++n) {
    TBuffer* buffer = Get(*file, n);
    buffer->SetDirty(true);
    file->ReleaseBuffer(buffer);
  }
  EXPECT_EQ(file->Capacity(), 4);
  TBuffer* appended = Get(*file, 5);
  appended->SetDirty(true);
  file->ReleaseBuffer(appended);
  EXPECT_EQ(file->Capacity(), 8);  // by the capacity step
  EXPECT_EQ(file->BufferCount(), 5);
  // Trimming inside a transaction writes nothing either.
  file->TrimBuffers();
  EXPECT_TRUE(fs_.Writes().empty());
  EXPECT_EQ(file->BufferCount(), 5);
  table_.in_transaction = false;
  file->TrimBuffers();  // now it flushes and trims
  EXPECT_EQ(file->BufferCount(), 4);
  EXPECT_EQ(file->Capacity(), 4);
  EXPECT_FALSE(fs_.Writes().empty());
}

// A batch that outgrows the room the cache has (here every other buffer
// holds a transaction's change) drops its own units as it loads them: the
// ones kept must be those read next, so that no unit is read twice.
TEST_F(BufferCache, ACrowdedBatchKeepsTheUnitsReadNext) {
  for (const uint8_t direction : {uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE(direction == 1 ? "forward" : "backward");
    std::unique_ptr<TestFile> file = MakeFile(16, 40, 8);
    table_.in_transaction = true;
    for (int32_t n = 1; n <= 8; ++n) {
      TBuffer* buffer = Get(*file, n);
      buffer->SetDirty(true);
      file->ReleaseBuffer(buffer);
    }
    file->read_ahead = 8;
    const int32_t start = direction == 1 ? 20 : 27;
    const int32_t step = direction == 1 ? 1 : -1;
    file->ReleaseBuffer(Get(*file, start, true, direction));
    const int reads = fs_.Count(kReadOp);
    for (int32_t k = 1; k <= 3; ++k) {
      TBuffer* buffer = Get(*file, start + k * step);
      EXPECT_EQ(Contents(buffer), UnitBytes(16, static_cast<uint32_t>(start + k * step)));
      file->ReleaseBuffer(buffer);
    }
    EXPECT_EQ(fs_.Count(kReadOp), reads);
    file->DiscardBuffers();
    table_.in_transaction = false;
  }
}

// A walk inside a transaction whose changes fill most of the cache, with
// a read ahead far larger than the few reusable buffers left: a batch must
// not reuse its own units to load its last ones, or every step reads the
// batch again. Each unit of the walk is read once.
TEST_F(BufferCache, AWalkReadsEachUnitOnceWhenChangesCrowdTheCache) {
  std::unique_ptr<TestFile> file = MakeFile(16, 400, 16);
  table_.in_transaction = true;
  ChangeUnits(*file, 12);  // 12 of 16 buffers changed, 4 reusable
  file->read_ahead = 64;
  const int64_t read_before = file->BytesRead();
  for (int32_t n = 101; n <= 300; ++n) {
    TBuffer* buffer = Get(*file, n, true, 1);
    ASSERT_EQ(Contents(buffer), UnitBytes(16, static_cast<uint32_t>(n)));
    file->ReleaseBuffer(buffer);
  }
  EXPECT_LE(file->BytesRead() - read_before, int64_t{200} * 16);
  EXPECT_EQ(file->CheckStructure(), "");
  file->DiscardBuffers();
  table_.in_transaction = false;
}

// A walk inside a transaction whose changes take all but a few buffers of
// the cache: the clean buffers keep the room of the cache beside the
// changes, so that the walk still reads whole batches rather than a unit
// or two per read; a trim after the change gives the room back.
TEST_F(BufferCache, AWalkThroughALargeChangeReadsWholeBatches) {
  for (const uint8_t direction : {uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE(direction == 1 ? "forward" : "backward");
    std::unique_ptr<TestFile> file = MakeFile(16, 400, 16);
    table_.in_transaction = true;
    ChangeUnits(*file, 14);  // 14 of 16 buffers changed, 2 reusable
    file->read_ahead = 8;
    const int reads = fs_.Count(kReadOp);
    for (int32_t k = 0; k < 256; ++k) {
      const int32_t n = direction == 1 ? 101 + k : 356 - k;
      TBuffer* buffer = Get(*file, n, true, direction);
      ASSERT_EQ(Contents(buffer), UnitBytes(16, static_cast<uint32_t>(n)));
      file->ReleaseBuffer(buffer);
    }
    EXPECT_EQ(fs_.Count(kReadOp) - reads, 256 / 8);
    EXPECT_EQ(file->CheckStructure(), "");
    file->DiscardBuffers();
    table_.in_transaction = false;
    file->TrimBuffers();
    EXPECT_EQ(file->Capacity(), 16);
  }
}

TEST_F(BufferCache, BatchReadsForwardAndBackward) {
  std::unique_ptr<TestFile> file = MakeFile(16, 20, 16);
  file->read_ahead = 4;
  TBuffer* buffer = Get(*file, 10, true, 2);  // backward: units 7..10
  EXPECT_EQ(fs_.Count(kReadOp), 1);
  EXPECT_EQ(file->BytesRead(), 4 * 16);
  EXPECT_EQ(file->RecencyOrder(), (std::vector<int32_t>{10, 9, 8, 7}));
  file->ReleaseBuffer(buffer);
  buffer = Get(*file, 2, true, 2);  // backward, bounded by unit 1
  file->ReleaseBuffer(buffer);
  EXPECT_EQ(file->RecencyOrder(), (std::vector<int32_t>{2, 1, 10, 9, 8, 7}));
  buffer = Get(*file, 18, true, 1);  // forward, bounded by the last unit
  file->ReleaseBuffer(buffer);
  EXPECT_EQ(file->RecencyOrder(), (std::vector<int32_t>{18, 19, 20, 2, 1, 10, 9, 8, 7}));
  EXPECT_EQ(fs_.Count(kReadOp), 3);
  for (int32_t n : {1, 7, 20}) EXPECT_EQ(Contents(file->CachedBuffer(n)), UnitBytes(16, static_cast<uint32_t>(n)));

  // A batch that covers a changed or a pinned buffer leaves it as it is.
  file->FreeBuffers();
  buffer = Get(*file, 8);
  buffer->PutData(Bytes(16, 0x55).data());
  file->ReleaseBuffer(buffer);
  TBuffer* held = Get(*file, 6);
  std::memset(held->Data(), 0x66, 16);  // being changed by its holder
  buffer = Get(*file, 5, true, 1);      // forward: units 5..8
  file->ReleaseBuffer(buffer);
  EXPECT_EQ(fs_.Count(kReadOp), 6);
  EXPECT_EQ(Contents(file->CachedBuffer(8)), Bytes(16, 0x55));
  EXPECT_TRUE(file->CachedBuffer(8)->Dirty());
  EXPECT_EQ(Contents(held), Bytes(16, 0x66));
  EXPECT_EQ(Contents(file->CachedBuffer(7)), UnitBytes(16, 7));
  file->ReleaseBuffer(held);
  EXPECT_TRUE(file->FlushBuffers(false));
  EXPECT_EQ(Disk(*file, 8), Bytes(16, 0x55));
}

TEST_F(BufferCache, HitsMoveToTheNewestEndAndMissesAskTheCursor) {
  std::unique_ptr<TestFile> file = MakeFile(16, 10, 4);
  for (int32_t n : {1, 2, 3}) file->ReleaseBuffer(Get(*file, n));
  file->ReleaseBuffer(Get(*file, 1));
  EXPECT_EQ(file->RecencyOrder(), (std::vector<int32_t>{1, 3, 2}));
  EXPECT_EQ(file->Hits(), 1);
  for (int32_t n : {4, 5}) file->ReleaseBuffer(Get(*file, n));  // 2 is the oldest: reused
  EXPECT_EQ(file->CachedBuffer(2), nullptr);
  EXPECT_EQ(file->BufferCount(), 4);

  table_.strict = false;
  table_.report_change = true;
  TBuffer* buffer = nullptr;
  EXPECT_TRUE(file->GetBuffer(nullptr, 0, 5, false, 0, buffer));  // a hit asks nobody
  file->ReleaseBuffer(buffer);
  EXPECT_EQ(table_.begin_reads, 0);
  EXPECT_FALSE(file->GetBuffer(nullptr, 0, 7, false, 0, buffer));  // changed: no buffer
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(table_.begin_reads, 1);
  table_.report_change = false;
  EXPECT_TRUE(file->GetBuffer(nullptr, 0, 7, false, 0, buffer));
  file->ReleaseBuffer(buffer);
  table_.strict = true;
  file->ReleaseBuffer(Get(*file, 8));
  EXPECT_EQ(table_.begin_reads, 2);
}

TEST_F(BufferCache, UnitNumbersAreBoundsChecked) {
  std::unique_ptr<TestFile> file = MakeFile(16, 5, 4);
  TBuffer* buffer = nullptr;
  for (int32_t number : {0, -1, 7, INT32_MAX}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(CodeOf([&] { file->GetBuffer(nullptr, 0, number, true, 1, buffer); }), DUVEZE_FILECORRUPT);
    EXPECT_EQ(buffer, nullptr);
  }
  EXPECT_EQ(fs_.Count(kReadOp), 0);
}

// A unit appended in a transaction that a rollback undid by restoring the
// header (the last unit number shrank) is neither served nor written again.
TEST_F(BufferCache, AnUndoneAppendLeavesNothingBehind) {
  std::unique_ptr<TestFile> file = MakeFile(16, 5, 8);
  table_.in_transaction = true;
  TBuffer* appended = Get(*file, 6);
  appended->PutData(Bytes(16, 0x77).data());
  file->ReleaseBuffer(appended);
  file->last = 5;  // the header as it was
  table_.in_transaction = false;
  EXPECT_FALSE(file->FlushBuffers(false));
  TBuffer* fresh = Get(*file, 6);
  EXPECT_EQ(Contents(fresh), Bytes(16, 0));
  file->ReleaseBuffer(fresh);
  file->FlushBuffers(false);
  EXPECT_TRUE(fs_.Writes().empty());
  EXPECT_EQ(Disk(*file, 6), Bytes());

  // Appended and left clean in a transaction, then pushed out of the cache:
  // asked for again, it reads as a fresh unit, since it never reached the
  // disk.
  table_.in_transaction = true;
  table_.changed = true;
  file->max_buffers = 2;
  file->ResetBuffers();
  file->FreeBuffers();
  file->ReleaseBuffer(Get(*file, 7));
  for (int32_t n : {1, 2, 3}) file->ReleaseBuffer(Get(*file, n));
  EXPECT_EQ(file->CachedBuffer(7), nullptr);
  fresh = Get(*file, 7);
  EXPECT_EQ(Contents(fresh), Bytes(16, 0));
  file->ReleaseBuffer(fresh);
}

// The handles of a disk file share one position. The cache's reads,
// writes and cuts name their own, so another handle's seek followed by its
// read still reads where it sought, whatever the cache did in between.
TEST_F(BufferCache, TransfersLeaveTheSharedPositionAlone) {
  std::unique_ptr<TestFile> file = MakeFile(16, 8, 4);
  TEngineFile other(engine_);
  other.FileName = file->FileName;
  other.Open();
  other.Seek(0, 5);
  file->read_ahead = 3;
  TBuffer* buffer = Get(*file, 4, true, 1);
  buffer->PutData(Bytes(16, 0x42).data());
  file->ReleaseBuffer(buffer);
  EXPECT_TRUE(file->FlushBuffers(false));
  EXPECT_EQ(other.Seek(1, 0), 5);
  file->EmptyFile();
  EXPECT_EQ(other.Seek(1, 0), 5);
  EXPECT_EQ(file->GetSize(), static_cast<int64_t>(kArea));
  uint8_t header[4];
  other.Read(header, 4);
  EXPECT_EQ(Bytes(header, header + 4), Bytes(4, 0xEE));
  other.Close();
}

// A unit's position comes from the header (the area offset) and its number.
// One the file cannot hold is the corrupt-header error, whatever the
// request, and nothing is read, written or cut at some other position: a
// changed unit stays changed and reaches the disk once the header is right.
TEST_F(BufferCache, PositionsOutsideTheFileAreTheCorruptHeaderError) {
  struct Case {
    const char* what;
    uint64_t area;
    bool in_memory;
    bool header_too_long;  // the cut at the area offset is refused too
  };
  const Case cases[] = {
      {"at 2^63, a negative signed offset", uint64_t{1} << 63, false, true},
      {"ending past 2^63 - 1", static_cast<uint64_t>(INT64_MAX) - 20, false, false},
      {"round past 2^64 to offset 0", UINT64_MAX - 15, false, true},
      {"past the 2^31 - 1 bytes of an in-memory file", uint64_t{1} << 31, true, true},
      {"round past 2^64, in memory", UINT64_MAX - 15, true, true},
  };
  enum class Action { kRead, kFlush, kEmpty };
  for (const Case& c : cases) {
    for (Action action : {Action::kRead, Action::kFlush, Action::kEmpty}) {
      if (action == Action::kEmpty && !c.header_too_long) continue;
      SCOPED_TRACE(testing::Message() << c.what << ", action " << static_cast<int>(action));
      std::unique_ptr<TestFile> file = MakeFile(16, 4, 4, c.in_memory);
      table_ = TestTable();
      if (action == Action::kFlush) {
        TBuffer* buffer = Get(*file, 2);
        buffer->PutData(Bytes(16, 0x5C).data());
        file->ReleaseBuffer(buffer);
      }
      Bytes before(static_cast<size_t>(file->GetSize()));
      file->ReadAt(0, before.data(), static_cast<int32_t>(before.size()));
      fs_.ResetCounts();
      file->area = c.area;
      TBuffer* buffer = nullptr;
      EXPECT_EQ(CodeOf([&] {
                  switch (action) {
                    case Action::kRead:
                      file->GetBuffer(nullptr, 0, 2, false, 0, buffer);
                      break;
                    case Action::kFlush:
                      file->FlushBuffers(false);
                      break;
                    case Action::kEmpty:
                      file->EmptyFile();
                      break;
                  }
                }),
                DUVEZE_HEADERCORRUPT);
      EXPECT_EQ(fs_.Count(kReadOp), 0);
      EXPECT_TRUE(fs_.Writes().empty());
      Bytes after(static_cast<size_t>(file->GetSize()));
      file->ReadAt(0, after.data(), static_cast<int32_t>(after.size()));
      EXPECT_EQ(after, before);
      file->area = kArea;
      if (action == Action::kRead) {
        EXPECT_EQ(file->CachedBuffer(2), nullptr);
      }
      if (action == Action::kFlush) {
        EXPECT_TRUE(file->CachedBuffer(2)->Dirty());
        EXPECT_TRUE(file->FlushBuffers(false));
        Bytes unit(16);
        file->ReadAt(static_cast<int64_t>(kArea) + 16, unit.data(), 16);
        EXPECT_EQ(unit, Bytes(16, 0x5C));
      }
      file->Close();
    }
  }
}

// Every way of letting go of the cache with a buffer still changed or still
// pinned: either it refuses (a caller error, raised, and the file, the
// cache and the buffer stay as they were), or it drops the changes because
// that is what it is for, or, in the destructor, it reports the loss.
TEST_F(BufferCache, BuffersInUseAreNeverLostSilently) {
  enum class Way { kClose, kFree, kDiscard, kEmpty, kDestroy };
  enum class Outcome { kRefused, kDropped, kReported };
  struct Case {
    const char* what;
    Way way;
    bool pinned;  // else changed and released
    Outcome outcome;
  };
  const Case cases[] = {
      {"close, changed", Way::kClose, false, Outcome::kRefused},
      {"close, pinned", Way::kClose, true, Outcome::kRefused},
      {"free, changed", Way::kFree, false, Outcome::kRefused},
      {"free, pinned", Way::kFree, true, Outcome::kRefused},
      {"discard, changed", Way::kDiscard, false, Outcome::kDropped},
      {"discard, pinned", Way::kDiscard, true, Outcome::kRefused},
      {"empty, changed", Way::kEmpty, false, Outcome::kDropped},
      {"empty, pinned", Way::kEmpty, true, Outcome::kRefused},
      {"destroy, changed", Way::kDestroy, false, Outcome::kReported},
      {"destroy, pinned", Way::kDestroy, true, Outcome::kReported},
  };
  static std::vector<std::string> reports;
  const TDiagnosticHook previous_hook =
      SetDiagnosticHook([](bool, std::string_view message, bool, bool, bool) { reports.emplace_back(message); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reports.clear();
    std::unique_ptr<TestFile> file = MakeFile(16, 4, 4);
    TBuffer* buffer = Get(*file, 3);
    if (!c.pinned) {
      buffer->PutData(Bytes(16, 0x3C).data());
      file->ReleaseBuffer(buffer);
    }
    bool refused = false;
    try {
      switch (c.way) {
        case Way::kClose:
          file->Close();
          break;
        case Way::kFree:
          file->FreeBuffers();
          break;
        case Way::kDiscard:
          file->DiscardBuffers();
          break;
        case Way::kEmpty:
          file->EmptyFile();
          break;
        case Way::kDestroy:
          file.reset();
          break;
      }
    } catch (const std::logic_error& error) {
      refused = true;
      EXPECT_NE(std::string(error.what()).find(c.pinned ? "0 changed and 1 pinned" : "1 changed and 0 pinned"),
                std::string::npos)
          << error.what();
    }
    EXPECT_EQ(refused, c.outcome == Outcome::kRefused);
    switch (c.outcome) {
      case Outcome::kRefused:
        ASSERT_TRUE(file->Opened());
        ASSERT_EQ(file->CachedBuffer(3), buffer);
        EXPECT_EQ(buffer->Dirty(), !c.pinned);
        EXPECT_EQ(buffer->Pins(), c.pinned ? 1 : 0);
        EXPECT_EQ(file->GetSize(), static_cast<int64_t>(kArea + 4 * 16));
        // Once the caller has done its part, the same call goes through.
        if (c.pinned) {
          file->ReleaseBuffer(buffer);
        } else {
          EXPECT_TRUE(file->FlushBuffers(false));
          EXPECT_EQ(Disk(*file, 3), Bytes(16, 0x3C));
        }
        switch (c.way) {
          case Way::kClose:
            file->Close();
            EXPECT_FALSE(file->Opened());
            break;
          case Way::kFree:
            file->FreeBuffers();
            break;
          case Way::kDiscard:
            file->DiscardBuffers();
            break;
          case Way::kEmpty:
            file->EmptyFile();
            EXPECT_EQ(file->GetSize(), static_cast<int64_t>(kArea));
            break;
          case Way::kDestroy:
            break;
        }
        EXPECT_EQ(file->BufferCount(), 0);
        break;
      case Outcome::kDropped:
        EXPECT_EQ(file->BufferCount(), 0);
        EXPECT_FALSE(file->FlushBuffers(false));  // nothing left to write back
        EXPECT_EQ(Disk(*file, 3), c.way == Way::kEmpty ? Bytes() : UnitBytes(16, 3));
        EXPECT_EQ(file->GetSize(), static_cast<int64_t>(c.way == Way::kEmpty ? kArea : kArea + 4 * 16));
        break;
      case Outcome::kReported: {
        const std::string expected = c.pinned ? "0 changed and 1 pinned" : "1 changed and 0 pinned";
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(expected), std::string::npos) << reports[0];
        EXPECT_NE(reports[0].find("parts.dat"), std::string::npos) << reports[0];
        ASSERT_EQ(losses().size(), 1u);
        EXPECT_EQ(losses()[0], reports[0]);
        losses().clear();
        break;
      }
    }
    file.reset();
    if (c.outcome != Outcome::kReported) {
      EXPECT_TRUE(reports.empty());
    }
  }
  SetDiagnosticHook(previous_hook);
}

TEST_F(BufferCache, EmptyFileLeavesTheHeader) {
  std::unique_ptr<TestFile> file = MakeFile(16, 5, 4);
  table_.force_flush = true;
  file->EmptyFile();
  file->last = 0;
  EXPECT_EQ(file->GetSize(), static_cast<int64_t>(kArea));
  EXPECT_TRUE(table_.changed);
  EXPECT_EQ(file->GetUsedSize(), kArea);
}


// Random requests, releases, changes, flushes, trims, discards, appends,
// transactions and rollbacks that shrink the file, on a memory file, against
// a map of what each unit holds. After every step: the cache's structure
// holds (each number cached once and found where it lies, the recency,
// reusable and changed-or-pinned chains consistent with the buffers'
// states), every cached buffer holds the model's bytes, every clean unit on
// disk equals the model (no change is lost, none is written early), and
// every disk image the cache offers equals the bytes on disk.
TEST_F(BufferCache, ModelOfUnitContentsHoldsUnderRandomOperations) {
  const int64_t memory_before = TotalBufferMemory();
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    const uint16_t unit = static_cast<uint16_t>(8 + random() % 24);
    const int32_t initial = 20 + static_cast<int32_t>(random() % 40);
    // Few buffers for many units, or many (the table grows and shrinks).
    const int32_t buffers =
        seed % 2 ? 3 + static_cast<int32_t>(random() % 6) : 60 + static_cast<int32_t>(random() % 60);
    std::unique_ptr<TestFile> file = MakeFile(unit, initial, buffers, true);
    table_ = TestTable();
    std::map<int32_t, Bytes> model;     // unit -> its bytes as the table sees them
    std::map<int32_t, Bytes> committed;  // as of the last commit or flush outside a transaction
    for (int32_t n = 1; n <= initial; ++n) model[n] = UnitBytes(unit, static_cast<uint32_t>(n));
    committed = model;
    int32_t committed_last = initial;
    std::vector<TBuffer*> held;

    auto release_all = [&] {
      for (TBuffer* buffer : held) file->ReleaseBuffer(buffer);
      held.clear();
    };
    auto disk_unit = [&](int32_t n) {
      Bytes bytes(unit);
      const int32_t got = file->ReadAt(static_cast<int64_t>(kArea) + int64_t{n - 1} * unit, bytes.data(), unit, true);
      bytes.resize(static_cast<size_t>(std::max(got, 0)));
      return bytes;
    };
    auto random_bytes = [&] {
      Bytes bytes(unit);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
      return bytes;
    };

    for (int step = 0; step < 3000; ++step) {
      const int op = static_cast<int>(random() % 100);
      SCOPED_TRACE(testing::Message() << "step " << step << ", op " << op);
      if (op < 40 && file->last > 0) {  // get; change it or not; release or hold
        const int32_t n = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(file->last));
        file->read_ahead = 1 + static_cast<int32_t>(random() % 8);
        TBuffer* buffer = Get(*file, n, random() % 2 == 0, static_cast<uint8_t>(random() % 3));
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(Contents(buffer), model[n]) << "unit " << n;
        if (random() % 2 == 0) {
          model[n] = random_bytes();
          buffer->PutData(model[n].data());
        }
        if (held.size() < 4 && random() % 6 == 0) {
          held.push_back(buffer);
        } else {
          file->ReleaseBuffer(buffer);
        }
      } else if (op < 50) {  // append
        TBuffer* buffer = Get(*file, file->last + 1);
        ASSERT_NE(buffer, nullptr);
        model[file->last] = random_bytes();
        buffer->PutData(model[file->last].data());
        file->ReleaseBuffer(buffer);
      } else if (op < 56 && !held.empty()) {
        file->ReleaseBuffer(held.back());
        held.pop_back();
      } else if (op < 64 && !table_.in_transaction) {  // flush: what is not pinned reaches the disk
        file->FlushBuffers(true);
        bool all_written = true;
        for (const auto& [n, bytes] : model) {
          const TBuffer* cached = file->CachedBuffer(n);
          if (cached && cached->Dirty()) {
            all_written = false;
            continue;
          }
          ASSERT_EQ(disk_unit(n), bytes) << "unit " << n << " after a flush";
        }
        if (all_written) {
          committed = model;
          committed_last = file->last;
        }
      } else if (op < 70) {
        file->TrimBuffers();
      } else if (op < 74 && !table_.in_transaction) {  // discard: the changes go, the disk stays
        release_all();
        file->FlushBuffers(false);
        committed = model;
        committed_last = file->last;
        if (random() % 2 == 0) {
          // A change made and dropped on purpose.
          TBuffer* buffer = Get(*file, 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(file->last)));
          const Bytes lost = random_bytes();
          buffer->PutData(lost.data());
          file->ReleaseBuffer(buffer);
        }
        file->DiscardBuffers();
        ASSERT_EQ(file->BufferCount(), 0);
      } else if (op < 80 && !table_.in_transaction) {  // start a transaction
        release_all();
        file->FlushBuffers(false);
        committed = model;
        committed_last = file->last;
        table_.in_transaction = true;
      } else if (op < 88 && table_.in_transaction) {  // commit
        release_all();
        table_.in_transaction = false;
        file->FlushBuffers(false);
        committed = model;
        committed_last = file->last;
      } else if (op < 94 && table_.in_transaction) {
        // Rollback that shrinks the file: the header goes back and the
        // appended units' buffers (changed, never written) must go with it
        // at the next request; the changed units below are dropped too.
        release_all();
        table_.in_transaction = false;
        file->last = committed_last;
        if (random() % 2 == 0) {
          file->DiscardBuffers();
        } else {
          // Only the undone appends are dropped; changed units below stay
          // and must still be written by the next flush, so the model keeps
          // them.
          model.erase(model.upper_bound(committed_last), model.end());
          TBuffer* buffer = Get(*file, 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(file->last)));
          ASSERT_EQ(Contents(buffer), model[buffer->Number()]);
          file->ReleaseBuffer(buffer);
          for (int32_t n : file->RecencyOrder()) ASSERT_LE(n, file->last) << "an undone append is still cached";
          continue;
        }
        model = committed;
      } else if (op < 100 && !held.empty()) {  // a pinned buffer changed in place, released later
        TBuffer* buffer = held[random() % held.size()];
        model[buffer->Number()] = random_bytes();
        buffer->PutData(model[buffer->Number()].data());
      }

      ASSERT_EQ(file->CheckStructure(), "");
      ASSERT_LE(file->BufferCount(), file->Capacity());
      for (int32_t n : file->RecencyOrder()) {
        ASSERT_LE(n, file->last);
        const TBuffer* cached = file->CachedBuffer(n);
        ASSERT_EQ(Contents(cached), model[n]) << "cached unit " << n;
        if (!cached->Dirty() && n <= committed_last && !table_.in_transaction) {
          ASSERT_EQ(disk_unit(n), model[n]) << "clean unit " << n << " differs from the disk";
        }
        // A disk image offered is the bytes on disk.
        Bytes image(unit);
        if (file->DiskImage(static_cast<int64_t>(kArea) + int64_t{n - 1} * unit, unit, image.data())) {
          ASSERT_EQ(image, disk_unit(n)) << "disk image of unit " << n;
        }
      }
    }
    release_all();
    table_.in_transaction = false;
    file->FlushBuffers(false);
    for (const auto& [n, bytes] : model) ASSERT_EQ(disk_unit(n), bytes) << "unit " << n << " at the end";
    file->Close();
  }
  // Every buffer's bytes are given back with it.
  EXPECT_EQ(TotalBufferMemory(), memory_before);
}


// The disk images a write's undo takes instead of reading the file: what a
// unit was on disk before its first change, then what each write put there;
// never an image of the changed contents, and none once the disk may hold
// something else (a write that failed part-way, bytes put back by an undo).
TEST_F(BufferCache, DiskImagesAreTheBytesOnDisk) {
  constexpr uint16_t kUnit = 16;
  const Bytes changed(kUnit, 0xC3);
  auto position = [](int32_t n) { return static_cast<int64_t>(kArea) + int64_t{n - 1} * kUnit; };
  auto image_of = [&](TestFile& file, int32_t first, int32_t units, Bytes& bytes) {
    bytes.assign(static_cast<size_t>(units) * kUnit, 0);
    return file.DiskImage(position(first), int64_t{units} * kUnit, bytes.data());
  };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    const char* what;
    std::function<void(TestFile&)> act;
    int32_t first, units;
    bool offered;
    std::function<Bytes()> expected;
  };
  const std::vector<Case> cases = {
      {"read in a transaction, then changed: the bytes as read",
       [&](TestFile& file) {
         table_.in_transaction = true;
         for (int32_t n : {2, 3}) {
           TBuffer* buffer = Get(file, n);
           buffer->PutData(changed.data());
           file.ReleaseBuffer(buffer);
         }
       },
       2, 2, true, [&] { return join({UnitBytes(kUnit, 2), UnitBytes(kUnit, 3)}); }},
      {"a span with a unit never read has none",
       [&](TestFile& file) {
         table_.in_transaction = true;
         file.ReleaseBuffer(Get(file, 2));
       },
       2, 2, false, nullptr},
      {"written by a commit, then changed again: the bytes written",
       [&](TestFile& file) {
         table_.in_transaction = true;
         TBuffer* buffer = Get(file, 4);
         buffer->PutData(changed.data());
         file.ReleaseBuffer(buffer);
         table_.in_transaction = false;
         file.FlushBuffers(false);
         table_.in_transaction = true;
         buffer = Get(file, 4);
         buffer->PutData(Bytes(kUnit, 0x11).data());
         file.ReleaseBuffer(buffer);
       },
       4, 1, true, [&] { return changed; }},
      {"a write that fails part-way leaves none",
       [&](TestFile& file) {
         table_.in_transaction = true;
         for (int32_t n : {1, 2}) {
           TBuffer* buffer = Get(file, n);
           buffer->PutData(changed.data());
           file.ReleaseBuffer(buffer);
         }
         table_.in_transaction = false;
         fs_.Arm(Fault::Nth(kWriteOp, 1).Short());
         EXPECT_NE(CodeOf([&] { file.FlushBuffers(false); }), 0);
       },
       1, 2, false, nullptr},
      {"forgotten when the bytes were put back underneath",
       [&](TestFile& file) {
         table_.in_transaction = true;
         file.ReleaseBuffer(Get(file, 5));
         file.ForgetDiskImages();
       },
       5, 1, false, nullptr},
      {"dropped with the buffer",
       [&](TestFile& file) {
         table_.in_transaction = true;
         file.ReleaseBuffer(Get(file, 5));
         table_.in_transaction = false;
         file.DiscardBuffers();
         file.ReleaseBuffer(Get(file, 5));  // read again outside: no image
       },
       5, 1, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    table_ = TestTable();
    std::unique_ptr<TestFile> file = MakeFile(kUnit, 6, 8);
    c.act(*file);
    Bytes bytes;
    ASSERT_EQ(image_of(*file, c.first, c.units, bytes), c.offered);
    if (c.offered) {
      EXPECT_EQ(bytes, c.expected());
    }
    fs_.Disarm();
    table_ = TestTable();
    file->DiscardBuffers();
  }
}

// The process-wide limit on buffer memory: a cache below its own capacity
// reuses rather than adds once the process holds the limit, but changed
// buffers inside a transaction are never given up for it.
TEST_F(BufferCache, TheProcessBufferLimitMakesCachesReuse) {
  constexpr uint16_t kUnit = 32;
  std::unique_ptr<TestFile> file = MakeFile(kUnit, 200, 150);
  const int64_t per_buffer = kUnit + kBufferObjectSize;
  engine_.MaxTotalBufferMemory = TotalBufferMemory() + 10 * per_buffer;
  for (int32_t n = 1; n <= 100; ++n) file->ReleaseBuffer(Get(*file, n));
  EXPECT_LE(file->BufferCount(), 10);
  EXPECT_GE(file->BufferCount(), 9);

  table_.in_transaction = true;
  for (int32_t n = 101; n <= 140; ++n) {
    TBuffer* buffer = Get(*file, n);
    buffer->PutData(Bytes(kUnit, static_cast<uint8_t>(n)).data());
    file->ReleaseBuffer(buffer);
  }
  EXPECT_GE(file->BufferCount(), 40);  // every change kept until the commit
  table_.in_transaction = false;
  file->FlushBuffers(false);
  for (int32_t n = 101; n <= 140; ++n) EXPECT_EQ(Disk(*file, n), Bytes(kUnit, static_cast<uint8_t>(n)));
  engine_.MaxTotalBufferMemory = int64_t{1} << 40;
  for (int32_t n = 1; n <= 140; ++n) file->ReleaseBuffer(Get(*file, n));
  EXPECT_EQ(file->BufferCount(), 140);
}

// A read ahead while the process is at its buffer memory limit: the
// batch's loads can only reuse buffers, its own among them, yet the unit
// asked for is served (a healthy file is never reported corrupt). Inside a
// transaction whose changes fill the cache, and on an empty cache (a table
// just opened or refreshed).
TEST_F(BufferCache, AReadAheadAtTheMemoryLimitServesTheUnitAskedFor) {
  for (const bool in_transaction : {true, false}) {
    SCOPED_TRACE(in_transaction ? "changes fill the cache" : "empty cache");
    std::unique_ptr<TestFile> file = MakeFile(16, 100, 64);
    table_.in_transaction = in_transaction;
    for (int32_t n = 1; in_transaction && n <= 4; ++n) {
      TBuffer* buffer = Get(*file, n);
      buffer->SetDirty(true);
      file->ReleaseBuffer(buffer);
    }
    const int64_t kept_limit = engine_.MaxTotalBufferMemory;
    engine_.MaxTotalBufferMemory = TotalBufferMemory();
    file->read_ahead = 8;
    TBuffer* buffer = nullptr;
    EXPECT_EQ(CodeOf([&] { buffer = Get(*file, 50, true, 1); }), 0);
    if (buffer) {
      EXPECT_EQ(Contents(buffer), UnitBytes(16, 50));
      file->ReleaseBuffer(buffer);
    }
    EXPECT_EQ(file->CheckStructure(), "");
    engine_.MaxTotalBufferMemory = kept_limit;
    file->DiscardBuffers();
    table_.in_transaction = false;
  }
}

}  // namespace
}  // namespace engine
