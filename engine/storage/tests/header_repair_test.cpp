// Verification and repair of the headers of the three table files: one
// damaged table per row of the repair tables.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/block.h"
#include "engine/storage/record.h"
#include "engine/storage/tests/table_files_fixture.h"
#include "platform/byte_order.h"

namespace engine {
namespace {

using testing::Bytes;
using testing::RaisedCode;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// Picks which of a table's three files a row or case is about; Of turns it into the open object
// and Snapshot branches on it.
enum TFile { kData, kIndex, kBlob };

// One line of a report: its text, and the ending a repair adds.
struct Line {
  // Owned rather than a view, because some rows build their text at run time from a 60-letter
  // name.
  std::string text;
  std::string_view ending = ", error fixed";
};
// Doubles as a switch: a row with this ending is expected to stay broken, so the row test skips
// verification and reopening for it.
constexpr std::string_view kCannot = ", error cannot be fixed";
constexpr std::string_view kFieldRemoved = ", error fixed and field removed from index";
constexpr std::string_view kIndexRemoved = ", error fixed and index removed";

// Whole-file images held in memory. Tests damage a copy of these bytes and write it out while the
// table is closed.
struct Files {
  Bytes data, index, blob;
};

// Offsets of field n's definition in the data file, and of index slot n's
// in the index file.
size_t FieldAt(int n, size_t offset) { return 512 + 768 * static_cast<size_t>(n - 1) + offset; }
// Slots count from 0, unlike fields: slot 0 is the primary index, slot 1 the first secondary one
// and slot 31 the full-text index. Slot 1 starts at 512 + 768 = 1280 and slot 31 at 512 + 768 * 31
// = 24320, so the 32 slots end at 25088.
size_t SlotAt(int n, size_t offset) { return 512 + 768 * static_cast<size_t>(n) + offset; }

// Writes a short string: one length byte, then the characters. Bytes of a longer old text stay
// behind the new one, and nothing is bounds-checked, so the text must be under 256 characters and
// fit its place.
void SetText(Bytes& bytes, size_t at, const std::string& text) {
  bytes[at] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<ptrdiff_t>(at + 1));
}

// Builds one sound table, keeps its three files as bytes, and lets each test damage a copy, write
// it back and open it. The usual round is Put, OpenAll, repair or verify, WriteAll, CloseAll;
// repaired headers and definitions reach the disk through WriteAll, so leaving it out before a
// reopen would test the old bytes again.
class HeaderRepair : public testing::TableFiles {
 protected:
  // Fields Name (string 20), Count, Price, Notes (memo), Code (string 8):
  // 80-byte records, 3 of them; index page size 1,024 with the default
  // primary, a secondary index ByCode on Code (key length 10) and the
  // full-text index on Notes; BLOB blocks of 64 bytes, 2 of them.
  void SetUp() override {
    CreateData(DefaultFields(), 1024, 64);
    // Physical records count from 1. Three of them make the next physical record 4, which is why
    // the damage rows can use 4 as a free-record head past the end and 7 as a wrong next record.
    for (int n = 1; n <= 3; ++n) {
      TRecord* record = nullptr;
      ASSERT_TRUE(data->GetRecord(nullptr, n, false, 0, record));
      record->SetPhysicalNumber(static_cast<uint32_t>(n));
      record->SetRecordID(data->NextRecordID());
      data->IncRecordCount();
      data->ReleaseBuffer(record);
    }
    CreateIndex();
    TIndexDefinition by_code;
    by_code.SetName("ByCode");
    by_code.SetUnique(true);
    by_code.SetFieldCount(1);
    // Key positions count from 0 but field numbers from 1: the first key field is field 5, Code.
    by_code.SetFieldNumber(0, 5);
    by_code.SetKeyLength(10);
    index->AddIndexDef(by_code);
    CreateBlob();
    // Two blocks, numbered 1 and 2, so a free-block head of 2 is still in range and 3 is the first
    // value past the end.
    for (int n = 1; n <= 2; ++n) {
      TBlock* block = nullptr;
      ASSERT_TRUE(blob->GetBlock(nullptr, n, false, 0, block));
      block->WriteData(0, 3, "abc");
      blob->ReleaseBuffer(block);
    }
    CloseAll();
    // Read after CloseAll, so the images are the files as closing left them. Tests copy good_ and
    // leave it unchanged, which keeps damage from one row out of the next.
    good_ = {ReadFileBytes(DataPath()), ReadFileBytes(IndexPath()), ReadFileBytes(BlobPath())};
  }

  // Closes whatever is still open. The Opened checks make it usable after a partly failed OpenAll
  // and harmless when called twice; the mutation test calls it by hand in the middle of a round.
  void TearDown() override {
    if (blob && blob->Opened()) blob->Close();
    if (index && index->Opened()) index->Close();
    if (data && data->Opened()) data->Close();
  }

  // Writes all three files even when just one is damaged, because the previous row's repair may
  // have changed any of them. Call it while the table is closed.
  void Put(const Files& files) {
    WriteFileBytes(DataPath(), files.data);
    WriteFileBytes(IndexPath(), files.index);
    WriteFileBytes(BlobPath(), files.blob);
  }

  // Gives the shared base type, so one test body can repair and verify any of the three files.
  // Valid once the table's objects exist.
  TBufferedFile& Of(TFile file) {
    if (file == kData) return *data;
    if (file == kIndex) return *index;
    return *blob;
  }

  // What repair may change, in memory and on disk.
  struct State {
    // Header and definitions are the in-memory copies and file is the bytes on disk; a report-only
    // repair must leave all three equal.
    Bytes header, definitions, file;
    bool operator==(const State&) const = default;
  };
  // Copies the state of one file by value, so that a later repair cannot alter the earlier
  // snapshot. A BLOB file has no definitions, and that part stays empty.
  State Snapshot(TFile file) {
    State state;
    if (file == kData) {
      state.header.assign(data->HeaderImage().begin(), data->HeaderImage().end());
      for (const TFieldDefinition& field : data->FieldDefinitions()) {
        state.definitions.insert(state.definitions.end(), field.Bytes.begin(), field.Bytes.end());
      }
      state.file = ReadFileBytes(DataPath());
    } else if (file == kIndex) {
      state.header.assign(index->HeaderImage().begin(), index->HeaderImage().end());
      // Takes all slots, used or not, so a change to the primary, to the full-text index or to an
      // empty slot shows up as well.
      for (uint8_t n = 0; n < kIndexSlotCount; ++n) {
        state.definitions.insert(state.definitions.end(), index->GetIndexDef(n)->Bytes.begin(),
                                 index->GetIndexDef(n)->Bytes.end());
      }
      state.file = ReadFileBytes(IndexPath());
    } else {
      state.header.assign(blob->HeaderImage().begin(), blob->HeaderImage().end());
      state.file = ReadFileBytes(BlobPath());
    }
    return state;
  }

  // Writes the headers of all three files and the field and index definitions from memory. It does
  // not close anything; callers follow it with CloseAll.
  void WriteAll() {
    data->WriteHeader(false);
    data->WriteFieldDefs();
    index->WriteHeader(false);
    index->WriteIndexDefs(false);
    blob->WriteHeader(false);
  }

  Files good_;
};

// One damaged table and the report expected for it. The lines must match the log in full and in
// order, so damage that upsets a second check needs a line for that too.
struct Row {
  const char* what;
  TFile file;
  // Works on the file images before they are written and opened. It does nothing in the rows that
  // make their fault through in_memory.
  std::function<void(Files&)> damage;
  std::vector<Line> lines;
  // A change made in memory after opening, for faults that reading the file
  // already cuts away.
  std::function<void()> in_memory = nullptr;
};

// Each row: report-only logs the exact lines and changes nothing; fixing logs
// the fixed lines, and the file then verifies (unless a line cannot be
// fixed), also after writing and opening again, and a second repair finds
// nothing.
TEST_F(HeaderRepair, EveryRowOfTheRepairTables) {
  // Sixty letters, paired below with a length byte above 60: the reported name is these sixty,
  // while the stored length is what makes it too long.
  const std::string sixty(60, 'L');
  const std::vector<Row> rows = {
      // Data file.
      {"blank field name", kData, [](Files& f) { SetText(f.data, FieldAt(3, 2), "   "); },
       {{"Invalid field name (blank) for field # 3 in table header"}}},
      {"field name starting with a digit", kData, [](Files& f) { SetText(f.data, FieldAt(2, 2), "9abc"); },
       {{"Invalid field name (first character) for field 9abc in table header"}}},
      {"field name too long", kData, [](Files&) {},
       {{"Invalid field name (too long) for field " + sixty + " in table header"}},
       [&] {
         // Changes a copy of the definitions and hands the full set back through BuildFieldDefs,
         // rather than editing the open file's own list.
         std::vector<TFieldDefinition> fields(data->FieldDefinitions().begin(), data->FieldDefinitions().end());
         fields[1].SetName(sixty);
         // Must come after SetName, which would otherwise set the length again. The byte now
         // claims 65 characters for a 60-letter name.
         fields[1].Bytes[TFieldDefinition::kName] = 65;
         data->BuildFieldDefs(fields);
       }},
      {"duplicate field name", kData, [](Files& f) { SetText(f.data, FieldAt(5, 2), "NAME"); },
       {{"Invalid field name (duplicate) for field Name in table header"}}},
      {"data type 0", kData,
       [](Files& f) {
         f.data[FieldAt(5, 164)] = 0;
         // The length goes to 0 along with the type, and the row expects the type line alone.
         platform::StoreLE16(&f.data[FieldAt(5, 166)], 0);
       },
       {{"Invalid field data type (Unknown) for field Code in table header", kCannot}}},
      {"declared size on an integer", kData, [](Files& f) { platform::StoreLE16(&f.data[FieldAt(2, 166)], 4); },
       {{"Invalid field length for field Count in table header"}}},
      {"string longer than 512", kData, [](Files& f) { platform::StoreLE16(&f.data[FieldAt(5, 166)], 600); },
       {{"Invalid field length for field Code in table header (600)"}}},
      {"wide string longer than 256", kData,
       [](Files& f) {
         f.data[FieldAt(5, 165)] = 32;
         // 300 would pass as an ordinary string, whose limit is 512; the byte set just before
         // makes the field a wide string, with a limit of 256.
         platform::StoreLE16(&f.data[FieldAt(5, 166)], 300);
       },
       {{"Invalid field length for field Code in table header (300)"}}},
      {"string of no characters", kData, [](Files& f) { platform::StoreLE16(&f.data[FieldAt(5, 166)], 0); },
       {{"Invalid field length for field Code in table header (0)"}}},
      {"default value", kData, [](Files& f) { SetText(f.data, FieldAt(2, 378), "abc"); },
       {{"Invalid default value for field Count in table header"}}},
      {"minimum value", kData, [](Files& f) { SetText(f.data, FieldAt(3, 176), "1.2.3"); },
       {{"Invalid minimum value for field Price in table header"}}},
      {"maximum value", kData, [](Files& f) { SetText(f.data, FieldAt(4, 277), "x"); },
       {{"Invalid maximum value for field Notes in table header"}}},
      {"decimals on an integer", kData, [](Files& f) { f.data[FieldAt(2, 168)] = 2; },
       {{"Invalid field decimals for field Count in table header"}}},
      {"field offset", kData, [](Files& f) { platform::StoreLE16(&f.data[FieldAt(3, 172)], 53); },
       {{"Invalid field offset for field Price in table header"}}},
      {"field number", kData, [](Files& f) { platform::StoreLE16(&f.data[FieldAt(3, 0)], 7); },
       {{"Invalid field number for field Price in table header"}}},
      {"record size", kData, [](Files& f) { platform::StoreLE16(&f.data[45], 88); },
       {{"Invalid physical record length in table header"}}},
      {"partial record", kData, [](Files& f) { f.data.resize(f.data.size() + 10, 0xAB); },
       {{"Physical records not aligned on even record size boundaries"}}},
      {"next physical record", kData, [](Files& f) { platform::StoreLE32(&f.data[29], 7); },
       {{"Physical record count not correct"}}},
      {"free-record head", kData, [](Files& f) { platform::StoreLE32(&f.data[25], 4); },
       {{"Invalid next free record pointer"}}},
      {"BLOB field count", kData, [](Files& f) { platform::StoreLE16(&f.data[49], 3); },
       {{"Invalid BLOB field count in table header"}}},
      // Index file.
      {"free-page head", kIndex, [](Files& f) { platform::StoreLE32(&f.index[25], 5); },
       {{"Invalid free index page pointer"}}},
      {"index name starting with a digit", kIndex, [](Files& f) { SetText(f.index, SlotAt(1, 0), "9abc"); },
       {{"Invalid index name for index 9abc"}}},
      {"index name too long", kIndex, [](Files&) {}, {{"Invalid index name (too long) for index " + sixty}},
       [&] {
         TIndexDefinition definition = *index->GetIndexDef(1);
         definition.SetName(sixty);
         // One more than the 60 letters set above; as with the field name, it has to follow
         // SetName.
         definition.Bytes[0] = 61;
         index->SetIndexDefFields(1, definition);
       }},
      {"duplicate index name", kIndex,
       [](Files& f) {
         // Slot 2 starts as a full copy of ByCode, so apart from its name it is a sound index and
         // the duplicate is the one fault reported.
         std::copy_n(f.index.begin() + static_cast<ptrdiff_t>(SlotAt(1, 0)), 768,
                     f.index.begin() + static_cast<ptrdiff_t>(SlotAt(2, 0)));
         // Differs from ByCode in case alone, which shows that names compare without regard to
         // case. The line names ByCode, the earlier of the two.
         SetText(f.index, SlotAt(2, 0), "BYCODE");
         // Raises the count of secondary indexes to 2, so that slot 2 counts as in use.
         f.index[33] = 2;
       },
       {{"Duplicate index name for index ByCode"}}},
      {"named primary index", kIndex, [](Files& f) { SetText(f.index, SlotAt(0, 0), "P"); },
       {{"Invalid primary index definition"}}},
      {"primary index without key fields", kIndex, [](Files& f) { platform::StoreLE16(&f.index[SlotAt(0, 259)], 0); },
       {{"Invalid primary index definition"}}},
      {"key field that is no field", kIndex, [](Files& f) { platform::StoreLE16(&f.index[SlotAt(1, 261)], 77); },
       {{"Invalid field number 77 in index ByCode", kFieldRemoved}}},
      {"BLOB key field", kIndex, [](Files& f) { platform::StoreLE16(&f.index[SlotAt(1, 261)], 4); },
       {{"Invalid field number 4 in index ByCode", kFieldRemoved}}},
      {"key field after the end", kIndex, [](Files& f) { platform::StoreLE16(&f.index[SlotAt(1, 263)], 5); },
       {{"Invalid field number 0 in index ByCode", kFieldRemoved},
        {"Invalid key size of 10 for index ByCode"},
        {"Invalid key field count of 1 for index ByCode"}}},
      {"key too large for the page", kIndex,
       [](Files& f) {
         // Sixteen key fields, all field 1 (Name, string 20). Each takes 22 bytes, its 20
         // characters plus 2, just as Code's 8 give a key length of 10: 16 * 22 = 352.
         for (int k = 0; k < 16; ++k) platform::StoreLE16(&f.index[SlotAt(1, 259 + 2 * k)], 1);
         f.index[SlotAt(1, 130)] = 16;  // the stored key length stays: no page could take 352
       },
       {{"Invalid key size of 352 for index ByCode", kIndexRemoved}}},
      {"stored key length", kIndex, [](Files& f) { platform::StoreLE16(&f.index[SlotAt(1, 61)], 99); },
       {{"Invalid key size of 99 for index ByCode"}}},
      {"key length without the tail of a non-unique index", kIndex, [](Files& f) { f.index[SlotAt(1, 128)] = 0; },
       {{"Invalid key size of 10 for index ByCode"}}},
      {"key field count", kIndex, [](Files& f) { f.index[SlotAt(1, 130)] = 3; },
       {{"Invalid key field count of 3 for index ByCode"}}},
      {"root page", kIndex, [](Files& f) { platform::StoreLE32(&f.index[34 + 4], 5); },
       {{"Invalid root page pointer for index ByCode"}}},
      {"parameter page", kIndex, [](Files& f) { platform::StoreLE32(&f.index[162 + 4], 5); },
       {{"Invalid data root page pointer for index ByCode"}}},
      {"full-text definition", kIndex, [](Files& f) { SetText(f.index, SlotAt(31, 0), "Sys Txt"); },
       {{"Invalid index definition for index Sys Txt"}}},
      {"full-text key field that is no string", kIndex,
       [](Files& f) { platform::StoreLE16(&f.index[SlotAt(31, 261)], 2); },
       {{"Invalid field number 2 in index Sys Text", kFieldRemoved}}},
      // BLOB file.
      {"partial block", kBlob, [](Files& f) { f.blob.resize(f.blob.size() + 10, 1); },
       {{"BLOB blocks not aligned on even block size boundaries"}}},
      {"next block", kBlob, [](Files& f) { platform::StoreLE32(&f.blob[29], 9); },
       {{"Physical BLOB block count not correct"}}},
      {"free-block head", kBlob, [](Files& f) { platform::StoreLE32(&f.blob[25], 3); },
       {{"Invalid free BLOB block pointer in header"}}},
  };

  // Each row goes through report-only, fixing, verifying in memory, and verifying again after a
  // write and reopen. Rows share the table but not their damage, since each starts from good_.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Files files = good_;
    row.damage(files);
    Put(files);
    OpenAll();
    // After OpenAll, since loading the file would cut the fault away, and before the snapshot, so
    // that the fault counts as part of the state to preserve.
    if (row.in_memory) row.in_memory();
    // Used again after the table is closed and reopened below, so OpenAll has to bring back the
    // same object.
    TBufferedFile& file = Of(row.file);
    std::vector<std::string> reported;
    std::vector<std::string> fixed;
    bool fixable = true;
    for (const Line& line : row.lines) {
      // Report-only logs the bare text, fixing the text with its ending. For a blob head of 3 that
      // is "Invalid free BLOB block pointer in header" and then the same with ", error fixed".
      reported.push_back(line.text);
      fixed.push_back(line.text + std::string(line.ending));
      fixable = fixable && line.ending != kCannot;
    }

    const State before = Snapshot(row.file);
    // Drops what opening may have logged, so that the comparison sees the repair's lines alone.
    table_.log.clear();
    // The result says whether the header was sound: false when something was found, even if the
    // same call fixes it, and true when there was nothing to report.
    EXPECT_FALSE(file.RepairHeader(nullptr, true));
    EXPECT_EQ(table_.log, reported);
    EXPECT_TRUE(Snapshot(row.file) == before);

    table_.log.clear();
    // Meets the same damage again, which works because the report-only pass left memory and disk
    // as they were.
    EXPECT_FALSE(file.RepairHeader(nullptr, false));
    EXPECT_EQ(table_.log, fixed);
    if (fixable) {
      // RaisedCode gives 0 when nothing was raised, so 0 means that verification passed.
      EXPECT_EQ(RaisedCode([&] { file.VerifyHeader(); }), 0);
      WriteAll();
      CloseAll();
      OpenAll();
      // Passing again from the reopened files shows that the repair was stored and not just held
      // in memory.
      EXPECT_EQ(RaisedCode([&] { file.VerifyHeader(); }), 0);
      table_.log.clear();
      EXPECT_TRUE(file.RepairHeader(nullptr, true));
      EXPECT_TRUE(table_.log.empty());
    }
    if (row.file == kData) {
      // Checked for each data row, the unfixable one included: the table keeps its version, and a
      // bad free-record head such as 4 ends up as 0, an empty list.
      EXPECT_EQ(data->Version(), 6);
      EXPECT_EQ(data->GetFreeRecordHead(), 0u);
    }
    WriteAll();
    CloseAll();
  }
}

TEST_F(HeaderRepair, ASoundTableLogsNothing) {
  OpenAll();
  for (TFile file : {kData, kIndex, kBlob}) {
    // Both repair modes must return true and stay silent, so that repair can be run on a healthy
    // table without touching its log.
    EXPECT_EQ(RaisedCode([&] { Of(file).VerifyHeader(); }), 0);
    EXPECT_TRUE(Of(file).RepairHeader(nullptr, true));
    EXPECT_TRUE(Of(file).RepairHeader(nullptr, false));
  }
  EXPECT_TRUE(table_.log.empty());
}

TEST_F(HeaderRepair, RepairedNamesAndFileSizes) {
  // Several faults at once in each file, to pin the replacement names and sizes that the log lines
  // do not show.
  Files files = good_;
  SetText(files.data, FieldAt(3, 2), "");
  SetText(files.data, FieldAt(2, 2), "9abc");
  SetText(files.data, FieldAt(5, 2), "name");
  SetText(files.index, SlotAt(1, 0), "1st");
  files.data.resize(files.data.size() + 10);
  // 70 bytes are one more block of 64 and 6 spare bytes. Repair keeps the whole block and cuts the
  // 6.
  files.blob.resize(files.blob.size() + 70);
  Put(files);
  OpenAll();
  data->RepairHeader(nullptr, false);
  index->RepairHeader(nullptr, false);
  blob->RepairHeader(nullptr, false);
  // Of two equal names the earlier field is renamed, with its number put in front: Name in field 1
  // becomes _1Name, and field 5 keeps name.
  EXPECT_EQ(data->GetFieldDef(1)->Name(), "_1Name");
  // A leading digit is kept and an underscore put before it; the index name 1st is treated the
  // same way below.
  EXPECT_EQ(data->GetFieldDef(2)->Name(), "_9abc");
  // Nothing is left of an empty name to build on, so the new one comes from the field number.
  EXPECT_EQ(data->GetFieldDef(3)->Name(), "Repaired_Fld3");
  EXPECT_EQ(data->GetFieldDef(5)->Name(), "name");
  EXPECT_EQ(index->GetIndexDef(1)->Name(), "_1st");
  // Read before any WriteAll or CloseAll: RepairHeader itself shortens the file on disk.
  EXPECT_EQ(ReadFileBytes(DataPath()).size(), good_.data.size());
  EXPECT_EQ(ReadFileBytes(BlobPath()).size(), 512u + 3 * 64);
  // Three whole blocks are left, so the next one is 4.
  EXPECT_EQ(blob->GetNextBlock(), 4u);
  EXPECT_EQ(RaisedCode([&] { data->VerifyHeader(); }), 0);
}

// A key too large goes with its gap closed: the index after it moves down
// with its pages; the primary falls back to the default.
TEST_F(HeaderRepair, RemovedIndexesCloseTheGap) {
  Files files = good_;
  // Fills all 16 key positions of slot n with field 1, for a key of 352 bytes, and sets the key
  // field count to match. Such an index is removed, not trimmed.
  auto too_large = [&](int n) {
    for (int k = 0; k < 16; ++k) platform::StoreLE16(&files.index[SlotAt(n, 259 + 2 * k)], 1);
    files.index[SlotAt(n, 130)] = 16;
  };
  // Copied before too_large(1) runs; done later, Kept would be too large as well and would be
  // removed too.
  std::copy_n(files.index.begin() + static_cast<ptrdiff_t>(SlotAt(1, 0)), 768,
              files.index.begin() + static_cast<ptrdiff_t>(SlotAt(2, 0)));
  SetText(files.index, SlotAt(2, 0), "Kept");
  files.index[33] = 2;
  platform::StoreLE32(&files.index[29], 4);            // three pages
  // Pages start at 25088, right after the 32 slots, and are 1,024 bytes each, so three pages agree
  // with a next page of 4.
  files.index.resize(25088 + 3 * 1024);
  // Root pages are 4-byte entries from offset 34, one per slot, and parameter pages follow from 34
  // + 4 * 32 = 162. Slot 2 is therefore 8 bytes into each array.
  platform::StoreLE32(&files.index[34 + 8], 3);         // Kept's root
  platform::StoreLE32(&files.index[162 + 8], 2);        // and parameter page
  too_large(1);
  too_large(0);
  Put(files);
  OpenAll();
  EXPECT_FALSE(index->RepairHeader(nullptr, false));
  // The primary is not part of this count: two secondary indexes less the removed one leave 1,
  // although slot 0 was damaged too.
  EXPECT_EQ(index->GetIndexCount(), 1);
  EXPECT_EQ(index->GetIndexDef(1)->Name(), "Kept");
  // The page pointers must move from entry 2 to entry 1 with the definition; otherwise Kept would
  // point at the removed index's pages. Entry 2 is then cleared to 0.
  EXPECT_EQ(index->GetRootPage(1), 3u);
  EXPECT_EQ(index->GetParameterPage(1), 2u);
  EXPECT_EQ(index->GetRootPage(2), 0u);
  EXPECT_TRUE(index->IsPrimaryIndexEmpty());
  // The removal marks must be gone afterwards, or the surviving definitions would still look due
  // for removal.
  EXPECT_FALSE(index->GetIndexDef(0)->RemovalMark());
  EXPECT_FALSE(index->GetIndexDef(1)->RemovalMark());
  EXPECT_EQ(RaisedCode([&] { index->VerifyHeader(); }), 0);
}

// Verification on its own, without a repair: each case gives the exact code raised, and 0 stands
// for a header that must pass.
TEST_F(HeaderRepair, VerificationRefusals) {
  struct Case {
    const char* what;
    TFile file;
    std::function<void(Files&)> damage;
    uint16_t code;
  };
  const Case cases[] = {
      {"unknown locale", kData, [](Files& f) { platform::StoreLE32(&f.data[189], 0x12345); }, DUVEZE_CANNOTLOADLDDRV},
      {"two fields of one number", kData, [](Files& f) { platform::StoreLE16(&f.data[FieldAt(2, 0)], 1); },
       DUVEZE_HEADERCORRUPT},
      {"partial record", kData, [](Files& f) { f.data.push_back(0); }, DUVEZE_HEADERCORRUPT},
      {"no key fields in a secondary index", kIndex, [](Files& f) { platform::StoreLE16(&f.index[SlotAt(1, 259)], 0); },
       DUVEZE_HEADERCORRUPT},
      {"full-text index with another key length", kIndex,
       [](Files& f) { platform::StoreLE16(&f.index[SlotAt(31, 61)], 60); }, DUVEZE_HEADERCORRUPT},
      {"free-block head past the end", kBlob, [](Files& f) { platform::StoreLE32(&f.blob[25], 3); },
       DUVEZE_HEADERCORRUPT},
      {"free-block head on the last block", kBlob, [](Files& f) { platform::StoreLE32(&f.blob[25], 2); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files files = good_;
    c.damage(files);
    Put(files);
    OpenAll();
    EXPECT_EQ(RaisedCode([&] { Of(c.file).VerifyHeader(); }), c.code);
    // The passing case is left out because nothing was raised for it, and the context could still
    // describe the case before.
    if (c.code != 0) {
      EXPECT_EQ(engine_->ErrorContext().TableName, "Parts");
      EXPECT_EQ(engine_->ErrorContext().DatabaseName, dir_.path());
    }
    CloseAll();
  }
}

// Randomly damaged headers and definitions: once repaired, every file
// verifies, or repair logged a line it could not fix. Nothing reads or
// writes outside its buffers (run under the sanitizers).
TEST_F(HeaderRepair, MutatedHeadersRepairThenVerify) {
  // The fixed seed gives a build the same damage on each run, so a failing round can be repeated.
  std::mt19937 random(29);
  int repaired = 0;
  for (int round = 0; round < 250; ++round) {
    Files files = good_;
    const int flips = 1 + static_cast<int>(random() % 5);
    for (int k = 0; k < flips; ++k) {
      // Half of the changes hit the data file, three eighths the index file and one eighth the
      // BLOB file.
      Bytes& target = random() % 2 ? files.data : (random() % 4 ? files.index : files.blob);
      // A third of the changes land in bytes 25 to 64, where the free-list heads and counts lie.
      // The others fall anywhere in the first 512 + 5 * 768 = 4352 bytes, which in the data file
      // are the header and all five field definitions.
      size_t at = random() % 3 == 0 ? 25 + random() % 40 : random() % std::min<size_t>(target.size(), 512 + 5 * 768);
      // Aims half of the index changes at the primary and ByCode; the next line then redirects a
      // quarter to the full-text slot. Left to chance, few would hit a definition in use beyond
      // the first slots.
      if (&target == &files.index && random() % 2) at = SlotAt(static_cast<int>(random() % 2), random() % 768);
      if (&target == &files.index && random() % 4 == 0) at = SlotAt(31, random() % 768);
      // Skips the change whichever file it was meant for, so a round may damage fewer bytes than
      // flips says.
      if (at == 189 || at == 190 || at == 191 || at == 192) continue;  // the locale is not repaired
      // Either a random byte or a single flipped bit. The bit flip yields values close to sound
      // ones, which a random byte seldom does.
      target[at] = random() % 2 ? static_cast<uint8_t>(random()) : target[at] ^ static_cast<uint8_t>(1u << (random() % 8));
    }
    // Cuts up to 99 bytes, at most one 80-byte record and part of another, so the field
    // definitions stay whole.
    if (random() % 10 == 0) files.data.resize(files.data.size() - random() % 100);
    if (random() % 10 == 0) files.blob.resize(files.blob.size() + random() % 100);
    Put(files);
    // Damage may already be refused on opening. Such a round closes whatever did open and is not
    // counted as repaired.
    try {
      OpenAll();
    } catch (const EDUVEZEEngineError&) {
      TearDown();
      continue;
    }
    table_.log.clear();
    data->RepairHeader(nullptr, false);
    index->RepairHeader(nullptr, false);
    blob->RepairHeader(nullptr, false);
    // The three files share one log, so a single line that could not be fixed excuses all of them
    // for this round.
    const bool unfixable = std::any_of(table_.log.begin(), table_.log.end(), [](const std::string& line) {
      return line.ends_with(", error cannot be fixed");
    });
    for (TFile file : {kData, kIndex, kBlob}) {
      const uint16_t code = RaisedCode([&] { Of(file).VerifyHeader(); });
      if (code == DUVEZE_CANNOTLOADLDDRV) continue;
      if (!unfixable && code != 0) {
        // Prints the whole repair log, since the damage itself is random and the log tells what
        // repair made of it.
        ADD_FAILURE() << "file " << file << " does not verify after:";
        for (const std::string& line : table_.log) ADD_FAILURE() << line;
      }
    }
    ++repaired;
    WriteAll();
    CloseAll();
  }
  // Guards against a hollow pass: if opening refused nearly all of the 250 rounds, repair would
  // hardly have been tested.
  EXPECT_GT(repaired, 50);
}

}  // namespace
}  // namespace engine
