// BLOB values through a cursor: chains of every length written, rewritten
// shorter and longer and read back after a reopen, freed blocks taken
// again, the handle rules, and changes made with a stale BLOB reference.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursors/tests/record_test_support.h"
#include "engine/expressions/exp_token.h"
#include "engine/storage/blob_buffer.h"

namespace engine::testing {
namespace {

constexpr uint16_t kNotes = 4;

class CursorBlobs : public CursorTest {
 protected:
  CursorBlobs() { blob_ = true; }

  static std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return bytes;
  }

  static void Write(TDataCursor& cursor, std::vector<uint8_t>& record, const std::vector<uint8_t>& value) {
    cursor.OpenBlob(kNotes, record.data(), false, kBlobOpenWrite, false);
    cursor.TruncateBlob(kNotes, record.data(), 0);
    if (!value.empty()) cursor.PutBlob(kNotes, record.data(), 0, static_cast<uint32_t>(value.size()), value.data());
  }

  static std::vector<uint8_t> Read(TDataCursor& cursor, std::vector<uint8_t>& record) {
    cursor.OpenBlob(kNotes, record.data(), false, 0, false);
    std::vector<uint8_t> value(cursor.GetBlobSize(kNotes, record.data()));
    EXPECT_EQ(cursor.GetBlob(kNotes, record.data(), 0, static_cast<uint32_t>(value.size()) + 5, value.data()),
              value.size());
    cursor.FreeBlob(kNotes, record.data(), false);
    return value;
  }

  // The record of `key`, through the primary index.
  static std::vector<uint8_t> Find(TDataCursor& cursor, int32_t key) {
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      if (IntField(cursor, record, 1) == key) return record;
    }
    ADD_FAILURE() << "no record " << key;
    return record;
  }
};

TEST_F(CursorBlobs, ValuesOfEveryLengthSurviveRewritesAndAReopen) {
  auto cursor = NewCursor();
  const uint32_t capacity = cursor->GetBlobBlockCapacity();
  const std::vector<size_t> sizes = {0, 1, capacity - 1, capacity, capacity + 1, 7 * capacity + 3, 2};
  std::vector<std::vector<uint8_t>> values;
  for (size_t i = 0; i < sizes.size(); ++i) {
    auto item = Item(*cursor, static_cast<int32_t>(i), "b", 0);
    values.push_back(Bytes(sizes[i], static_cast<uint8_t>(i)));
    Write(*cursor, item, values.back());
    cursor->AppendRecord(item.data());
    bool null = false;
    cursor->GetFieldData(kNotes, item.data(), null, nullptr);
    EXPECT_EQ(null, sizes[i] == 0) << sizes[i];
    EXPECT_EQ(cursor->OpenBlobCount(), 0u);
  }
  // Each value rewritten with the next one's length: shorter and longer.
  for (size_t i = 0; i < sizes.size(); ++i) {
    auto record = Find(*cursor, static_cast<int32_t>(i));
    EXPECT_EQ(Read(*cursor, record), values[i]);
    values[i] = Bytes(sizes[(i + 1) % sizes.size()], static_cast<uint8_t>(100 + i));
    Write(*cursor, record, values[i]);
    cursor->ModifyRecord(record.data());
  }
  const uint32_t blocks = cursor->GetBlobBlockCount();
  cursor->CloseCursor(false);
  auto reopened = NewCursor();
  for (size_t i = 0; i < sizes.size(); ++i) {
    auto record = Find(*reopened, static_cast<int32_t>(i));
    EXPECT_EQ(Read(*reopened, record), values[i]) << i;
  }
  // Deleting frees every block; the same values then need no new block.
  for (size_t i = 0; i < sizes.size(); ++i) {
    auto record = Find(*reopened, static_cast<int32_t>(i));
    reopened->DeleteRecord(record.data());
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    auto item = Item(*reopened, static_cast<int32_t>(i), "b", 0);
    Write(*reopened, item, values[i]);
    reopened->AppendRecord(item.data());
  }
  EXPECT_EQ(reopened->GetBlobBlockCount(), blocks);
  for (size_t i = 0; i < sizes.size(); ++i) {
    auto record = Find(*reopened, static_cast<int32_t>(i));
    EXPECT_EQ(Read(*reopened, record), values[i]) << i;
  }
}

TEST_F(CursorBlobs, HandleRules) {
  auto cursor = NewCursor();
  auto item = Item(*cursor, 1, "h", 0);
  Write(*cursor, item, Bytes(10, 1));
  cursor->AppendRecord(item.data());
  auto record = Find(*cursor, 1);
  uint8_t byte = 0;
  EXPECT_EQ(RaisedCode([&] { cursor->GetBlob(kNotes, record.data(), 0, 1, &byte); }), DUVEZE_INVALIDBLOBHANDLE);
  const uint32_t first = cursor->OpenBlob(kNotes, record.data(), false, 0, false);
  EXPECT_EQ(cursor->OpenBlob(kNotes, record.data(), false, 0, false), first);
  cursor->FreeBlob(kNotes, record.data(), false);
  EXPECT_EQ(cursor->GetBlobSize(kNotes, record.data()), 10u);  // still open
  // Reading BLOBs are not written to.
  cursor->PutBlob(kNotes, record.data(), 0, 1, &byte);
  cursor->TruncateBlob(kNotes, record.data(), 0);
  EXPECT_EQ(cursor->GetBlobSize(kNotes, record.data()), 10u);
  EXPECT_EQ(cursor->GetBlob(kNotes, record.data(), 9, 5, &byte), 1u);
  EXPECT_EQ(cursor->GetBlob(kNotes, record.data(), 10, 5, &byte), 0u);
  cursor->FreeBlob(kNotes, record.data(), false);
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
  EXPECT_EQ(RaisedCode([&] { cursor->GetBlobSize(kNotes, record.data()); }), DUVEZE_INVALIDBLOBHANDLE);
  // A negative value that is no open BLOB of this cursor.
  std::vector<uint8_t> forged = record;
  const int32_t bogus = -12345;
  cursor->SetTableFieldData(kNotes, forged.data(), &bogus, false);
  EXPECT_EQ(RaisedCode([&] { cursor->OpenBlob(kNotes, forged.data(), false, 0, false); }), DUVEZE_INVALIDBLOBOFFSET);
  // At most 128 open at once.
  std::vector<std::vector<uint8_t>> records(129, Item(*cursor, 9, "x", 0));
  for (size_t i = 0; i < 128; ++i) cursor->OpenBlob(kNotes, records[i].data(), false, kBlobOpenWrite, false);
  EXPECT_EQ(RaisedCode([&] { cursor->OpenBlob(kNotes, records[128].data(), false, kBlobOpenWrite, false); }),
            DUVEZE_OPENBLOBLIMIT);
  cursor->FreeAllBlobs();
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
}

// A write starts within the value or at its end; one past it would leave
// bytes nobody wrote, and is refused with the value unchanged.
TEST_F(CursorBlobs, AWriteNeverGrowsAValueThroughAGap) {
  auto cursor = NewCursor();
  const struct {
    uint32_t offset;
    uint32_t count;
    TEngineErrorCode code;
    uint32_t size;  // after the write
  } cases[] = {
      {0, 3, 0, 10}, {9, 3, 0, 12}, {10, 4, 0, 14}, {10, 0, 0, 10}, {11, 1, DUVEZE_REMOTEINVREQUEST, 10},
      {11, 0, DUVEZE_REMOTEINVREQUEST, 10}, {1000, 2, DUVEZE_REMOTEINVREQUEST, 10},
  };
  const std::vector<uint8_t> bytes = Bytes(4, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
    auto item = Item(*cursor, 1, "g", 0);
    Write(*cursor, item, Bytes(10, 1));
    EXPECT_EQ(RaisedCode([&] { cursor->PutBlob(kNotes, item.data(), c.offset, c.count, bytes.data()); }), c.code);
    EXPECT_EQ(cursor->GetBlobSize(kNotes, item.data()), c.size);
    cursor->FreeAllBlobs();
  }
}

TEST_F(CursorBlobs, DigestLeavesBlobsOutAndAStaleBlobReferenceIsRefused) {
  auto first = NewCursor();
  auto second = NewCursor();
  auto a = Item(*first, 1, "same", 5);
  auto b = Item(*first, 1, "same", 5);
  Write(*first, b, Bytes(40, 3));
  TMD5Digest da{};
  TMD5Digest db{};
  first->ResolveBlobFields(b.data(), true);
  first->ComputeRecordHash(a.data(), da);
  first->ComputeRecordHash(b.data(), db);
  EXPECT_EQ(da, db);

  auto item = Item(*first, 2, "blob", 0);
  Write(*first, item, Bytes(30, 1));
  first->AppendRecord(item.data());
  auto stale = Find(*first, 2);
  auto other = Find(*second, 2);
  Write(*second, other, Bytes(50, 2));
  second->ModifyRecord(other.data());
  // The digest is the same (only the BLOB changed), the reference is not.
  int32_t count = 9;
  first->SetFieldData(3, stale.data(), &count, false);
  EXPECT_EQ(RaisedCode([&] { first->ModifyRecord(stale.data()); }), DUVEZE_KEYORRECDELETED);
  // A stale reference opens the value as it is stored now.
  auto old = stale;
  EXPECT_EQ(Read(*first, old), Bytes(50, 2));
}

// A clone of the current record carries BLOBs of its own: appended, it
// holds a new chain with the same bytes, and a later change of either
// record's value leaves the other's alone.
TEST_F(CursorBlobs, AClonedRecordGetsItsOwnCopyOfEachBlob) {
  auto cursor = NewCursor();
  const uint32_t capacity = cursor->GetBlobBlockCapacity();
  for (size_t size : {size_t{0}, size_t{1}, size_t{capacity + 1}, size_t{3 * capacity}}) {
    cursor.reset();
    directory_->DeleteTable("Items");
    MakeItems(*directory_, "Items", true);
    cursor = NewCursor();
    auto item = Item(*cursor, 1, "original", 0);
    Write(*cursor, item, Bytes(size, 5));
    cursor->AppendRecord(item.data());
    cursor->SetToBegin();
    std::vector<uint8_t> clone(cursor->RecordSize());
    ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
    ASSERT_EQ(cursor->CloneCurrentRecord(clone.data()), 0);
    int32_t key = 2;
    cursor->SetFieldData(1, clone.data(), &key, false);
    cursor->AppendRecord(clone.data());
    auto original = Find(*cursor, 1);
    Write(*cursor, original, Bytes(size + 7, 9));
    cursor->ModifyRecord(original.data());
    original = Find(*cursor, 1);
    auto copy = Find(*cursor, 2);
    EXPECT_EQ(Read(*cursor, copy), Bytes(size, 5)) << size;
    EXPECT_EQ(Read(*cursor, original), Bytes(size + 7, 9)) << size;
    EXPECT_EQ(cursor->OpenBlobCount(), 0u);
  }
  // Without a current record: 8709 and a cleared buffer.
  cursor->SetToBegin();
  std::vector<uint8_t> clone(cursor->RecordSize(), 0xAB);
  EXPECT_EQ(cursor->CloneCurrentRecord(clone.data()), DUVEZE_NOCURRREC);
  EXPECT_EQ(clone, std::vector<uint8_t>(cursor->RecordSize(), 0));
}

// Opening all of a record's BLOBs gives each field (null ones too) a
// read-only handle to its stored value; freeing them puts the stored
// references back.
TEST_F(CursorBlobs, OpenAllBlobsGivesEachFieldAReadOnlyHandle) {
  auto cursor = NewCursor();
  auto item = Item(*cursor, 1, "with notes", 0);
  Write(*cursor, item, {'a', 'b', 'c'});
  cursor->AppendRecord(item.data());
  auto bare = Item(*cursor, 2, "no notes", 0);
  cursor->AppendRecord(bare.data());
  for (int32_t key : {1, 2}) {
    auto record = Find(*cursor, key);
    const auto stored = record;
    cursor->OpenAllBlobs(record.data(), false);
    EXPECT_EQ(cursor->OpenBlobCount(), 1u);
    const uint32_t size = cursor->GetBlobSize(kNotes, record.data());
    EXPECT_EQ(size, key == 1 ? 3u : 0u);
    const uint8_t x = 'x';
    cursor->PutBlob(kNotes, record.data(), 0, 1, &x);  // read only: nothing changes
    std::vector<uint8_t> value(4, 0);
    EXPECT_EQ(cursor->GetBlob(kNotes, record.data(), 0, 4, value.data()), size);
    if (key == 1) { EXPECT_EQ(value, (std::vector<uint8_t>{'a', 'b', 'c', 0})); }
    cursor->FreeBlob(kNotes, record.data(), false);
    EXPECT_EQ(cursor->OpenBlobCount(), 0u);
    EXPECT_EQ(record, stored);
  }
}

// Calculated fields are computed into every record handed out, from the
// record's other fields (a BLOB through a temporary handle), and never
// stored: with calculations suspended the stored values show.
TEST_F(CursorBlobs, CalculatedFieldsComeFromTheRecordAndAreNotStored) {
  auto cursor = NewCursor();
  auto item = Item(*cursor, 7, "stored", 1);
  Write(*cursor, item, {'h', 'e', 'l', 'l', 'o'});
  cursor->AppendRecord(item.data());
  auto empty = Item(*cursor, 8, "stored", 1);
  cursor->AppendRecord(empty.data());
  // Count = Key + 100; Name = Notes.
  TExpToken key_column;
  key_column.Kind = kKindReference;
  key_column.FieldNumber = 1;
  key_column.DataType = kTypeInteger;
  key_column.SetValueSize(4);
  TExpToken hundred;
  hundred.Kind = kKindConstant;
  hundred.DataType = kTypeInteger;
  hundred.SetValueSize(4);
  const int32_t value = 100;
  std::memcpy(hundred.Value(), &value, 4);
  TExpToken sum;
  sum.Kind = kKindBinaryOperator;
  sum.Code = kOpAdd;
  sum.DataType = kTypeInteger;
  sum.SetValueSize(4);
  sum.Left = &key_column;
  sum.Right = &hundred;
  TExpToken notes;
  notes.Kind = kKindReference;
  notes.FieldNumber = kNotes;
  notes.DataType = 3;
  cursor->SetFieldCalculation(3, &sum);
  cursor->SetFieldCalculation(2, &notes);
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntField(*cursor, record, 3), 107);
  EXPECT_EQ(NameOf(*cursor, record), "hello");
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntField(*cursor, record, 3), 108);
  EXPECT_EQ(NameOf(*cursor, record), "");  // a NULL BLOB gives NULL
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
  cursor->SuspendCalculations = true;
  ASSERT_EQ(cursor->GetCurrentRecord(record.data(), false), 0);
  EXPECT_EQ(IntField(*cursor, record, 3), 1);
  EXPECT_EQ(NameOf(*cursor, record), "stored");
  cursor->SetFieldCalculation(2, nullptr);
  cursor->SetFieldCalculation(3, nullptr);
  EXPECT_FALSE(cursor->HasCalculatedFields());
}

}  // namespace
}  // namespace engine::testing
