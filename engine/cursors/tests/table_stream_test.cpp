// Table streams: the bytes written in modes 0 and 1, streams of older
// versions, fields matched by name, malformed streams refused whole, the
// record headers of modes 1 and 2, and the copy by stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/tests/table_test_support.h"
#include "platform/byte_order.h"

namespace engine::testing {
namespace {

constexpr uint16_t kStreamNotes = 3;

// Name (string 8), Count (integer), Notes (memo).
std::vector<TFieldDefinition> StreamFields() {
  return LaidOut({Field("Name", kTypeString, 8), Field("Count", kTypeInteger), Field("Notes", kTypeBlob, 0, 22)});
}

struct StreamRow {
  std::string name;  // "" NULL
  int32_t count;
  std::string notes;  // "-" NULL
  bool operator==(const StreamRow&) const = default;
};

void PrintTo(const StreamRow& row, std::ostream* out) {
  *out << "{" << ::testing::PrintToString(row.name) << ", " << row.count << ", "
       << ::testing::PrintToString(row.notes) << "}";
}

// Signature, version, count and the three definitions of StreamFields.
constexpr size_t kStreamHead = 16 + 8 + 2 + (5 + 4) + (5 + 5) + (5 + 5);

// Little-endian stream bytes, as a writer of any version lays them out.
class StreamBytes {
 public:
  StreamBytes& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  StreamBytes& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
  StreamBytes& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
  StreamBytes& U64(uint64_t v) { return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); }
  StreamBytes& Raw(const void* p, size_t n) {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    return *this;
  }
  StreamBytes& Text(const std::string& s) { return Raw(s.data(), s.size()); }
  StreamBytes& Definition(uint8_t type, uint16_t size, bool word_size, const std::string& name) {
    U8(type);
    if (word_size) {
      U16(size);
    } else {
      U8(static_cast<uint8_t>(size));
    }
    return U8(0).U8(static_cast<uint8_t>(name.size())).Text(name);
  }
  // Name (9 bytes), Count and Notes values.
  StreamBytes& Values(const StreamRow& row) {
    if (row.name.empty()) {
      U8(0);
    } else {
      std::string padded = row.name;
      padded.resize(9, '\0');
      U8(1).Text(padded);
    }
    U8(1).U32(static_cast<uint32_t>(row.count));
    if (row.notes == "-") return U8(0);
    return U8(1).U32(static_cast<uint32_t>(row.notes.size())).Text(row.notes);
  }
  std::vector<uint8_t> bytes;
};

class TableStreamTest : public TableTest {
 protected:
  void SetUp() override { directory_ = &Open(engine_->AddSession()); }

  std::unique_ptr<TDataCursor> Make(const std::string& name, const std::vector<TFieldDefinition>& fields,
                                    bool exclusive = false) {
    TDataTable& table = directory_->CreateTable(name, false, fields, DefaultIndexes(), {});
    directory_->CloseTable(&table, false, false, false, false);
    return OpenTable(name, exclusive);
  }
  std::unique_ptr<TDataCursor> OpenTable(const std::string& name, bool exclusive) {
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName(name);
    cursor->Exclusive = exclusive;
    cursor->OpenCursor(false);
    return cursor;
  }

  static void Add(TDataCursor& cursor, const StreamRow& row, uint8_t status = 0) {
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitNewRecord(record.data());
    Fill(cursor, record, row);
    record[0] = status;
    cursor.AppendRecord(record.data());
  }
  static void Fill(TDataCursor& cursor, std::vector<uint8_t>& record, const StreamRow& row) {
    const uint16_t name = cursor.FieldDescByName("Name").Number;
    const uint16_t count = cursor.FieldDescByName("Count").Number;
    const uint16_t notes = cursor.FieldDescByName("Notes").Number;
    cursor.SetFieldData(name, record.data(), row.name.empty() ? nullptr : row.name.c_str(), row.name.empty());
    cursor.SetFieldData(count, record.data(), &row.count, false);
    if (row.notes != "-") {
      cursor.OpenBlob(notes, record.data(), false, kBlobOpenWrite, false);
      cursor.TruncateBlob(notes, record.data(), 0);
      if (!row.notes.empty()) {
        cursor.PutBlob(notes, record.data(), 0, static_cast<uint32_t>(row.notes.size()), row.notes.data());
      }
    }
  }

  // The visible rows in natural order, with RecordID and RecordHash when
  // asked.
  static std::vector<StreamRow> Rows(TDataCursor& cursor, std::vector<std::string>* identities = nullptr) {
    std::vector<StreamRow> rows;
    std::vector<uint8_t> record(cursor.RecordSize());
    const uint16_t name = cursor.FieldDescByName("Name").Number;
    const uint16_t count = cursor.FieldDescByName("Count").Number;
    const uint16_t notes = cursor.FieldDescByName("Notes").Number;
    cursor.SetIndexNumber(kNaturalOrder);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      StreamRow row;
      bool null = true;
      char text[9] = {};
      cursor.GetFieldData(name, record.data(), null, text);
      row.name = null ? "" : text;
      cursor.GetFieldData(count, record.data(), null, &row.count);
      cursor.GetFieldData(notes, record.data(), null, nullptr);
      if (null) {
        row.notes = "-";
      } else {
        cursor.OpenBlob(notes, record.data(), false, 0, false);
        row.notes.resize(cursor.GetBlobSize(notes, record.data()));
        cursor.GetBlob(notes, record.data(), 0, static_cast<uint32_t>(row.notes.size()), row.notes.data());
        cursor.FreeBlob(notes, record.data(), false);
      }
      if (identities) {
        identities->push_back(std::to_string(TDataCursor::GetRecordID(record.data())) + ":" +
                              std::string(reinterpret_cast<const char*>(record.data() + 9), 16));
      }
      rows.push_back(row);
    }
    return rows;
  }

  // The `position`-th record (from 1) in natural order deleted.
  static void DeleteNaturalRecord(TDataCursor& cursor, int position) {
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetIndexNumber(kNaturalOrder);
    cursor.SetToBegin();
    for (int i = 0; i < position; ++i) ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
    cursor.DeleteRecord(record.data());
  }

  std::vector<uint8_t> Signature() {
    const TMD5Digest& digest = engine_->SignatureDigest();
    return std::vector<uint8_t>(digest.begin(), digest.end());
  }

  TDataDirectory* directory_ = nullptr;
};

// (A BLOB of no bytes is stored as NULL.)
const std::vector<StreamRow> kStreamRows = {{"ab", 7, "xyz"}, {"", -1, "-"}, {"longname", 0, "q"}};

TEST_F(TableStreamTest, BytesOfModesZeroAndOne) {
  auto cursor = Make("Golden", StreamFields());
  EXPECT_EQ(cursor->SaveToStream(0).size(), kStreamHead);
  for (const StreamRow& row : kStreamRows) Add(*cursor, row);
  StreamBytes head;
  head.Raw(Signature().data(), 16).U64(42500).U16(3);
  head.Definition(kTypeString, 9, true, "Name").Definition(kTypeInteger, 4, true, "Count");
  head.Definition(kTypeBlob, 8, true, "Notes");
  StreamBytes mode0 = head;
  for (const StreamRow& row : kStreamRows) mode0.Values(row);
  EXPECT_EQ(cursor->SaveToStream(0), mode0.bytes);

  std::vector<std::string> identities;
  Rows(*cursor, &identities);
  StreamBytes mode1 = head;
  for (size_t i = 0; i < kStreamRows.size(); ++i) {
    mode1.U32(static_cast<uint32_t>(i + 1)).U32(static_cast<uint32_t>(i + 1));
    mode1.Text(identities[i].substr(identities[i].find(':') + 1)).U8(0).Values(kStreamRows[i]);
  }
  EXPECT_EQ(cursor->SaveToStream(1), mode1.bytes);

  // Both load back into an empty table as the same rows.
  for (uint8_t mode : {0, 1}) {
    auto target = Make("Back" + std::to_string(mode), StreamFields());
    target->LoadFromStream(mode == 0 ? mode0.bytes : mode1.bytes, mode);
    EXPECT_EQ(Rows(*target), kStreamRows);
  }
}

TEST_F(TableStreamTest, OlderStreamsLoad) {
  struct OldStream {
    const char* label;
    int64_t version;
    bool word_sizes;
    bool hashes;
  };
  const OldStream streams[] = {{"4.01: sizes in one byte", 40100, false, false},
                               {"4.17: no RecordHash", 41700, true, false}};
  int round = 0;
  for (const OldStream& s : streams) {
    SCOPED_TRACE(s.label);
    StreamBytes bytes;
    bytes.Raw(Signature().data(), 16).U64(static_cast<uint64_t>(s.version)).U16(3);
    bytes.Definition(kTypeString, 9, s.word_sizes, "Name").Definition(kTypeInteger, 4, s.word_sizes, "Count");
    bytes.Definition(kTypeBlob, 8, s.word_sizes, "Notes");
    for (size_t i = 0; i < kStreamRows.size(); ++i) bytes.U32(0).U32(static_cast<uint32_t>(100 + i)).U8(0).Values(kStreamRows[i]);
    auto target = Make("Old" + std::to_string(round++), StreamFields());
    target->LoadFromStream(bytes.bytes, 1);
    std::vector<std::string> identities;
    EXPECT_EQ(Rows(*target, &identities), kStreamRows);
    // RecordIDs from the stream; RecordHashes computed from the records.
    std::vector<uint8_t> record(target->RecordSize());
    target->SetToBegin();
    for (size_t i = 0; target->GetNextRecord(record.data()) == 0; ++i) {
      EXPECT_EQ(TDataCursor::GetRecordID(record.data()), 100 + i);
      TMD5Digest digest{};
      target->ComputeRecordHash(record.data(), digest);
      EXPECT_EQ(std::memcmp(digest.data(), record.data() + 9, 16), 0);
    }
  }
}

TEST_F(TableStreamTest, FieldsMatchedByNameAndRefusedWhenTheyDiffer) {
  auto source = Make("Order", LaidOut({Field("Count", kTypeInteger), Field("Notes", kTypeBlob, 0, 22),
                                       Field("Name", kTypeString, 8)}));
  for (const StreamRow& row : kStreamRows) Add(*source, row);
  const std::vector<uint8_t> stream = source->SaveToStream(0);
  // A reordering, and a superset with a field of its own.
  auto reordered = Make("Reordered", StreamFields());
  reordered->LoadFromStream(stream, 0);
  EXPECT_EQ(Rows(*reordered), kStreamRows);
  auto superset = Make("Superset", LaidOut({Field("Extra", kTypeInteger), Field("Name", kTypeString, 8),
                                            Field("Notes", kTypeBlob, 0, 22), Field("Count", kTypeInteger)}));
  superset->LoadFromStream(stream, 0);
  EXPECT_EQ(Rows(*superset), kStreamRows);

  struct Refusal {
    const char* label;
    std::vector<TFieldDefinition> fields;
    uint16_t code;
  };
  const Refusal refusals[] = {
      {"other type", LaidOut({Field("Name", kTypeString, 8), Field("Count", kTypeLargeInt),
                              Field("Notes", kTypeBlob, 0, 22)}),
       DUVEZE_LOADSTREAMERROR},
      {"other size", LaidOut({Field("Name", kTypeString, 20), Field("Count", kTypeInteger),
                              Field("Notes", kTypeBlob, 0, 22)}),
       DUVEZE_LOADSTREAMERROR},
      {"missing field", LaidOut({Field("Name", kTypeString, 8), Field("Count", kTypeInteger)}), DUVEZE_OUTOFRANGE},
  };
  int round = 0;
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.label);
    auto target = Make("Refuse" + std::to_string(round++), r.fields);
    EXPECT_EQ(RaisedCode([&] { target->LoadFromStream(stream, 0); }), r.code);
    EXPECT_EQ(target->GetTableRecordCount(), 0u);
  }
  // A name twice.
  StreamBytes twice;
  twice.Raw(Signature().data(), 16).U64(42500).U16(2);
  twice.Definition(kTypeInteger, 4, true, "Count").Definition(kTypeInteger, 4, true, "COUNT");
  twice.U8(1).U32(1).U8(1).U32(2);
  EXPECT_EQ(RaisedCode([&] { reordered->LoadFromStream(twice.bytes, 0); }), DUVEZE_LOADSTREAMERROR);
  EXPECT_EQ(reordered->GetTableRecordCount(), kStreamRows.size());
}

// The text of the 11312 that loading `bytes` raises ("" when it loads).
std::string LoadError(TDataCursor& cursor, const std::vector<uint8_t>& bytes, uint8_t mode) {
  try {
    cursor.LoadFromStream(bytes, mode);
  } catch (const EDUVEZEEngineError& error) {
    EXPECT_EQ(error.ErrorCode, DUVEZE_LOADSTREAMERROR);
    return error.ContextMessage;
  }
  return "";
}

TEST_F(TableStreamTest, EveryTruncationIsRefusedWithTheTableUnchanged) {
  auto source = Make("Whole", StreamFields());
  for (const StreamRow& row : kStreamRows) Add(*source, row);
  auto target = Make("Cut", StreamFields(), true);
  for (uint8_t mode : {0, 1}) {
    const std::vector<uint8_t> stream = source->SaveToStream(mode);
    // Where records end: a cut there is a sound, shorter stream.
    std::vector<size_t> ends;
    {
      StreamBytes whole;
      size_t at = kStreamHead;
      ends.push_back(at);
      for (const StreamRow& row : kStreamRows) {
        StreamBytes one;
        one.Values(row);
        at += one.bytes.size() + (mode == 1 ? 25 : 0);
        ends.push_back(at);
      }
      ASSERT_EQ(at, stream.size());
    }
    for (size_t cut = 1; cut < stream.size(); ++cut) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " cut at " + std::to_string(cut));
      const std::vector<uint8_t> part(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut));
      const std::string error = LoadError(*target, part, mode);
      const auto end = std::find(ends.begin(), ends.end(), cut);
      if (end != ends.end()) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(target->GetTableRecordCount(), static_cast<uint32_t>(end - ends.begin()));
        target->EmptyTable();
        continue;
      }
      EXPECT_NE(error, "");
      EXPECT_EQ(target->GetTableRecordCount(), 0u);
    }
  }
  // The texts by where the cut falls.
  const std::vector<uint8_t> stream = source->SaveToStream(0);
  struct Cut {
    size_t at;
    const char* text;
  };
  const size_t records = kStreamHead;
  const Cut cuts[] = {
      {10, "Invalid signature in stream data"},
      {20, "Invalid engine version number in stream data"},
      {25, "Invalid field count in stream data"},
      {30, "Invalid field definitions in stream data"},
      {records + 5, "Invalid data value in stream data"},
      {records + 10 + 5 + 2, "Invalid BLOB field size in stream data"},
      {records + 10 + 5 + 1 + 4 + 1, "Invalid BLOB data value in stream data"},
  };
  for (const Cut& c : cuts) {
    EXPECT_EQ(LoadError(*target, std::vector<uint8_t>(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(c.at)), 0),
              c.text);
  }
  std::vector<uint8_t> bad_null = stream;
  bad_null[records] = 2;
  EXPECT_EQ(LoadError(*target, bad_null, 0), "Invalid NULL byte in stream data");
  std::vector<uint8_t> bad_count = stream;
  platform::StoreLE16(bad_count.data() + 24, 1025);
  EXPECT_EQ(LoadError(*target, bad_count, 0), "Invalid field count in stream data");
  EXPECT_EQ(target->GetTableRecordCount(), 0u);
  // An empty block loads nothing and reports 100.
  std::vector<uint8_t> reported;
  target->Hooks.Progress.Routine = [](void* data, uint8_t percent) {
    static_cast<std::vector<uint8_t>*>(data)->push_back(percent);
  };
  target->Hooks.Progress.Data = &reported;
  target->LoadFromStream({}, 0);
  EXPECT_EQ(reported, std::vector<uint8_t>{100});
}

TEST_F(TableStreamTest, FlippedBytesGiveAnErrorOrACleanLoad) {
  auto source = Make("Flip", StreamFields());
  for (const StreamRow& row : kStreamRows) Add(*source, row);
  auto target = Make("Flipped", StreamFields(), true);
  std::mt19937 random(77);
  for (uint8_t mode : {0, 1}) {
    const std::vector<uint8_t> stream = source->SaveToStream(mode);
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> bytes = stream;
      const int flips = 1 + static_cast<int>(random() % 3);
      for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 + random() % 255);
      const uint32_t before = target->GetTableRecordCount();
      try {
        target->LoadFromStream(bytes, mode);
      } catch (const EDUVEZEEngineError& error) {
        if (error.ErrorCode == DUVEZE_LOADSTREAMERROR || error.ErrorCode == DUVEZE_OUTOFRANGE) {
          EXPECT_EQ(target->GetTableRecordCount(), before);
        }
      }
      if (target->GetTableRecordCount() > 50) target->EmptyTable();
    }
  }
}

TEST_F(TableStreamTest, StreamWithoutFieldsButWithBytesIsRefused) {
  // No field definitions, yet bytes after them: in mode 0 no record can
  // consume them.
  auto target = Make("NoFields", StreamFields());
  StreamBytes bytes;
  bytes.Raw(Signature().data(), 16).U64(42500).U16(0).U8(1).U8(2);
  EXPECT_EQ(LoadError(*target, bytes.bytes, 0), "Invalid data value in stream data");
  EXPECT_EQ(target->GetTableRecordCount(), 0u);
}

TEST_F(TableStreamTest, CursorClosedDuringASaveGivesBackTheReadLock) {
  auto cursor = Make("Closing", StreamFields());
  for (int i = 0; i < 20; ++i) Add(*cursor, {"c" + std::to_string(i), i, "-"});
  auto other = OpenTable("Closing", false);
  // The progress hook closes the cursor in the middle of the walk; the
  // table stays open through the other cursor.
  cursor->Hooks.Progress.Data = cursor.get();
  cursor->Hooks.Progress.Routine = [](void* data, uint8_t percent) {
    if (percent > 0 && percent < 100) static_cast<TDataCursor*>(data)->CloseCursor(false);
  };
  EXPECT_NE(RaisedCode([&] { cursor->SaveToStream(0); }), 0);
  EXPECT_FALSE(cursor->Opened());
  EXPECT_EQ(other->Table()->Locks()->Flags() & kTableReadLocked, 0);
}

TEST_F(TableStreamTest, WriterOfTheSameSessionGoesOnDuringASave) {
  auto cursor = Make("Held", StreamFields());
  for (int i = 0; i < 20; ++i) Add(*cursor, {"h" + std::to_string(i), i, "-"});
  auto other = OpenTable("Held", false);
  struct Hook {
    TDataCursor* writer;
    int added = 0;
  } hook{other.get()};
  cursor->Hooks.Progress.Data = &hook;
  cursor->Hooks.Progress.Routine = [](void* data, uint8_t percent) {
    auto& h = *static_cast<Hook*>(data);
    if (percent == 100) return;
    Add(*h.writer, {"w", 1, "-"});
    ++h.added;
  };
  cursor->SaveToStream(0);
  EXPECT_GT(hook.added, 0);
  EXPECT_EQ(other->GetTableRecordCount(), 20u + static_cast<uint32_t>(hook.added));
  EXPECT_EQ(other->Table()->Locks()->Flags(), 0);
}

TEST_F(TableStreamTest, HeadersKeepRecordIDsHashesAndDeletions) {
  auto source = Make("Ids", StreamFields());
  for (int i = 0; i < 6; ++i) Add(*source, {"r" + std::to_string(i), i, std::string(static_cast<size_t>(i), 'n')});
  // RecordIDs that are not the physical numbers: one deleted, one added.
  DeleteNaturalRecord(*source, 1);
  Add(*source, {"late", 9, "-"});
  std::vector<std::string> ids;
  const std::vector<StreamRow> rows = Rows(*source, &ids);

  auto copy = Make("IdsCopy", StreamFields());
  copy->LoadFromStream(source->SaveToStream(1), 1);
  std::vector<std::string> copied_ids;
  EXPECT_EQ(Rows(*copy, &copied_ids), rows);
  EXPECT_EQ(copied_ids, ids);
  // Mode 0 numbers the records anew.
  auto plain = Make("IdsPlain", StreamFields());
  plain->LoadFromStream(source->SaveToStream(0), 0);
  std::vector<std::string> plain_ids;
  EXPECT_EQ(Rows(*plain, &plain_ids), rows);
  EXPECT_NE(plain_ids, ids);
}

TEST_F(TableStreamTest, ModeTwoNamesTheSlotsOfDeletedRecordsOnTheFreeChain) {
  // Deleted records of a table outside stored-header mode hold the free
  // chain's link where an active one holds its own number.
  auto source = Make("Chained", StreamFields());
  auto target = Make("ChainedMirror", StreamFields());
  for (int i = 0; i < 4; ++i) {
    Add(*source, {"r" + std::to_string(i), i, "-"});
    Add(*target, {"r" + std::to_string(i), i, "-"});
  }
  // Slot 2 first, then slot 4 (the third left), whose link then names
  // slot 2.
  for (int position : {2, 3}) DeleteNaturalRecord(*source, position);
  target->LoadFromStream(source->SaveToStream(2), 2);
  EXPECT_EQ(Rows(*target), Rows(*source));
}

TEST_F(TableStreamTest, CopyByStreamInIndexOrderKeepsEveryRecord) {
  // The first record deleted and its slot taken by a later one: in RecordID
  // order the stream names the slots 2, 3, 4, 1, so a slot the load itself
  // filled is named again.
  auto source = Make("Shuffled", StreamFields());
  for (int i = 0; i < 3; ++i) Add(*source, {"s" + std::to_string(i), i, "-"});
  DeleteNaturalRecord(*source, 1);
  Add(*source, {"late", 9, "-"});
  Add(*source, {"later", 10, "-"});
  source->SetIndexNumber(0);
  source->CopyCursor = Make("ShuffledCopy", StreamFields(), true);
  TDataCursor& copy = *source->CopyCursor;
  source->CopyRecordsByStream();
  std::vector<std::string> source_ids;
  std::vector<std::string> copy_ids;
  std::vector<StreamRow> source_rows = Rows(*source, &source_ids);
  std::vector<StreamRow> copy_rows = Rows(copy, &copy_ids);
  std::sort(source_ids.begin(), source_ids.end());
  std::sort(copy_ids.begin(), copy_ids.end());
  EXPECT_EQ(copy.GetTableRecordCount(), source->GetTableRecordCount());
  EXPECT_EQ(copy_ids, source_ids);
  source->CopyCursor.reset();
}

TEST_F(TableStreamTest, HeaderOfAnotherRecordChangesNoRecordOfTheTarget) {
  // The master's slot 2 is free, so the copy holds m2 and m3 in slots 2
  // and 3 where the master has them in 3 and 4: the copy's deletion of m3
  // names slot 3, which is m2 in the master.
  auto source = Make("GapMaster", StreamFields());
  for (int i = 0; i < 4; ++i) Add(*source, {"m" + std::to_string(i), i, "-"});
  DeleteNaturalRecord(*source, 2);
  std::vector<uint8_t> record(source->RecordSize());
  source->CopyCursor = Make("GapCopy", StreamFields(), true);
  TDataCursor& copy = *source->CopyCursor;
  source->CopyRecordsByStream();
  copy.SetIndexNumber(kNaturalOrder);
  copy.SetToBegin();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(copy.GetNextRecord(record.data()), 0);
  copy.DeleteRecord(record.data());
  source->LoadFromStream(copy.SaveToStream(2), 2);
  const std::vector<StreamRow> rows = Rows(*source);
  EXPECT_NE(std::find(rows.begin(), rows.end(), StreamRow{"m2", 2, "-"}), rows.end());
  source->CopyCursor.reset();
}

// Changes sent back name their records by RecordID: when the slots of the
// copy and of its master differ (a gap in the master), a change or a
// deletion reaches the master's record of the same RecordID, wherever it
// lies, and never adds a second record of that RecordID.
TEST_F(TableStreamTest, ChangesSentBackReachTheRecordOfTheirRecordID) {
  auto source = Make("MovedMaster", StreamFields());
  for (int i = 0; i < 5; ++i) Add(*source, {"m" + std::to_string(i), i, "-"});
  DeleteNaturalRecord(*source, 2);  // m1's slot stays free: m2..m4 lie one slot later than in a copy
  source->CopyCursor = Make("MovedCopy", StreamFields(), true);
  TDataCursor& copy = *source->CopyCursor;
  source->CopyRecordsByStream();
  std::vector<uint8_t> record(copy.RecordSize());
  copy.SetIndexNumber(kNaturalOrder);
  copy.SetToBegin();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(copy.GetNextRecord(record.data()), 0);  // m3
  Fill(copy, record, {"m3 new", 33, "-"});
  record[0] = 3;
  copy.ModifyRecord(record.data());
  ASSERT_EQ(copy.GetNextRecord(record.data()), 0);  // m4
  copy.DeleteRecord(record.data());
  source->LoadFromStream(copy.SaveToStream(2), 2);
  std::vector<std::string> ids;
  const std::vector<StreamRow> rows = Rows(*source, &ids);
  const std::vector<StreamRow> expected = {{"m0", 0, "-"}, {"m2", 2, "-"}, {"m3 new", 33, "-"}};
  EXPECT_EQ(rows, expected);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  source->CopyCursor.reset();
}

TEST_F(TableStreamTest, CopyByStreamMirrorsAndMarkedChangesGoBack) {
  auto source = Make("Master", StreamFields());
  for (int i = 0; i < 5; ++i) Add(*source, {"m" + std::to_string(i), i * 10, "blob " + std::to_string(i)});
  source->CopyCursor = Make("Mirror", StreamFields(), true);
  TDataCursor& copy = *source->CopyCursor;
  Add(copy, {"stale", 1, "-"});
  source->CopyRecordsByStream();
  EXPECT_TRUE(copy.StoredHeaderMode);
  std::vector<std::string> source_ids;
  std::vector<std::string> copy_ids;
  EXPECT_EQ(Rows(copy, &copy_ids), Rows(*source, &source_ids));
  EXPECT_EQ(copy_ids, source_ids);

  // Marked changes in the copy: one record changed and one added (status
  // 3), one deleted (status 1, off the free chain); mode 2 carries exactly
  // those back.
  std::vector<uint8_t> record(copy.RecordSize());
  copy.SetIndexNumber(kNaturalOrder);
  copy.SetToBegin();
  copy.GetNextRecord(record.data());
  copy.GetNextRecord(record.data());
  Fill(copy, record, {"changed", 222, "new blob"});
  record[0] = 3;
  copy.ModifyRecord(record.data());
  copy.GetNextRecord(record.data());
  copy.DeleteRecord(record.data());
  Add(copy, {"added", 333, "-"}, 3);
  const std::vector<uint8_t> changes = copy.SaveToStream(2);
  source->LoadFromStream(changes, 2);
  // In natural order: the added record takes the slot the deletion freed.
  const std::vector<StreamRow> expected = {{"m0", 0, "blob 0"},
                                           {"changed", 222, "new blob"},
                                           {"added", 333, "-"},
                                           {"m3", 30, "blob 3"},
                                           {"m4", 40, "blob 4"}};
  EXPECT_EQ(Rows(*source), expected);
  source->CopyCursor.reset();
}

}  // namespace
}  // namespace engine::testing
