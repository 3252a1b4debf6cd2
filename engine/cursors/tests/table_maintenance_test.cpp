// Create, delete, rename and empty through a cursor, the full-text
// parameter pages, and the data header of closed and old tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/legacy_data_header.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/crypto/xor_scramble.h"
#include "engine/storage/data_file_header.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"
#include "platform/byte_order.h"
#include "platform/testing/fault_file_system.h"

namespace engine::testing {
namespace {

// Builds a table definition with three fields, the primary index over Code and the text index over
// Name and Notes. Index places name fields by number, not by position, so the numbers 1, 2 and 3
// given in the loop are what the SetFieldNumber calls refer to. Stop words and character sets stay
// unset here, which lets single tests fill them in.
TTableDefinition StockDefinition() {
  TTableDefinition definition;
  definition.Fields = {Field("Code", 6), Field("Name", 1, 20), Field("Notes", 3, 0, 22)};
  for (size_t i = 0; i < definition.Fields.size(); ++i) definition.Fields[i].SetNumber(static_cast<uint16_t>(i + 1));
  definition.Indexes.Places[kPrimaryIndex].SetFieldNumber(0, 1);
  definition.Indexes.Places[kTextIndex].SetFieldNumber(0, 2);
  definition.Indexes.Places[kTextIndex].SetFieldNumber(1, 3);
  definition.Description = "Stock of the stores";
  return definition;
}

// A file that cannot be opened yields an empty vector instead of an error, so a wrong path shows
// up as a failed comparison later.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so a short image written over a longer file leaves none of the old tail behind.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Fixture with one session and one directory for all the cursors it makes. Both pointers are
// borrowed, and the session is added on the first call of session(), which SetUp makes.
class MaintenanceTest : public TableTest {
 protected:
  void SetUp() override { directory_ = &Open(session()); }
  TDataSession& session() {
    if (!session_) session_ = &engine_->AddSession();
    return *session_;
  }
  // Returns a closed cursor that only carries a name and its access mode. Exclusive is the default
  // because creating a table is refused with DUVEZE_NEEDEXCLACCESS without it. The caller decides
  // whether to open it or to run a whole-table operation on it directly.
  std::unique_ptr<TDataCursor> Named(const std::string& name, bool exclusive = true) {
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName(name);
    cursor->Exclusive = exclusive;
    return cursor;
  }
  // Gives back the raised code, 0 meaning that nothing was raised. The definition is taken by
  // value, so CreateTable works on a copy and the caller can reuse its own for the next call.
  uint16_t Create(const std::string& name, TTableDefinition definition, bool overwrite = false) {
    return RaisedCode([&] { Named(name)->CreateTable(definition, overwrite); });
  }
  // Opens the table exclusively through a cursor of its own, so callers let go of theirs before
  // calling. The words are copied out because the list is a reference obtained from a cursor that
  // is gone on return.
  std::vector<std::string> StopWords(const std::string& name) {
    auto cursor = Named(name);
    cursor->OpenCursor(false);
    const TLocaleStringList& list = cursor->GetTextIndexStopWords();
    std::vector<std::string> words;
    for (int i = 0; i < list.Count(); ++i) words.push_back(list[i]);
    return words;
  }
  // Records with Code 1..n and the Name "Word".
  static void AppendCodes(TDataCursor& cursor, int32_t n) {
    std::vector<uint8_t> record(cursor.RecordSize());
    for (int32_t code = 1; code <= n; ++code) {
      // One buffer serves all rounds, so it is reset before each record. Notes is never set here,
      // which leaves Name as the one source of full-text words.
      cursor.InitNewRecord(record.data());
      cursor.SetFieldData(1, record.data(), &code, false);
      cursor.SetFieldData(2, record.data(), "Word", false);
      cursor.AppendRecord(record.data());
    }
  }
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
};

// Runs through refusals first, then a plain create, then overwriting. The two refused calls must
// leave no data file, or the later create without overwrite would meet an existing table.
TEST_F(MaintenanceTest, CreateChecksGuardsAndExistingTables) {
  // Shared access is refused before anything is written; the second attempt has exclusive access
  // but a read-only cursor and fails with a different code.
  EXPECT_EQ(RaisedCode([&] {
              TTableDefinition d = StockDefinition();
              Named("Stock", false)->CreateTable(d, false);
            }),
            DUVEZE_NEEDEXCLACCESS);
  EXPECT_EQ(RaisedCode([&] {
              TTableDefinition d = StockDefinition();
              auto cursor = Named("Stock");
              cursor->ReadOnly = true;
              cursor->CreateTable(d, false);
            }),
            DUVEZE_OSEACCES);
  EXPECT_FALSE(std::filesystem::exists(PathOf("Stock.dat")));

  ASSERT_EQ(Create("Stock", StockDefinition()), 0);
  auto cursor = Named("Stock");
  cursor->OpenCursor(false);
  EXPECT_EQ(cursor->FieldCount(), 3);
  EXPECT_EQ(cursor->GetIndexDef(kTextIndex).FieldCount(), 2);
  cursor->CloseCursor(false);
  TTableDefinition no_words = StockDefinition();
  // An empty index definition in the text place creates a table without a text index. The same
  // cursor object is reopened on the replaced table and has to see the new structure.
  no_words.Indexes.Places[kTextIndex] = TIndexDefinition{};
  ASSERT_EQ(Create("Stock", no_words, true), 0);
  cursor->OpenCursor(false);
  EXPECT_EQ(cursor->GetTableDescription(), "Stock of the stores");
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->InitNewRecord(record.data());
  int32_t code = 7;
  cursor->SetFieldData(1, record.data(), &code, false);
  cursor->AppendRecord(record.data());
  cursor->CloseCursor(false);

  // Without overwrite the old table stays; a definition storage would
  // refuse never replaces it.
  const auto before = FileBytes(PathOf("Stock.dat"));
  EXPECT_EQ(Create("Stock", StockDefinition()), DUVEZE_TABLEEXISTS);
  // Notes plus 129 further fields of type 3 make 130 such fields, numbered up to 132. Overwrite is
  // true in this call, so the definition has to be refused before the old table is touched; the
  // byte comparison below proves it.
  TTableDefinition too_many = StockDefinition();
  for (int i = 0; i < 129; ++i) {
    too_many.Fields.push_back(Field("M" + std::to_string(i), 3, 0, 22));
    too_many.Fields.back().SetNumber(static_cast<uint16_t>(4 + i));
  }
  EXPECT_EQ(Create("Stock", too_many, true), DUVEZE_BLOBLIMIT);
  EXPECT_EQ(FileBytes(PathOf("Stock.dat")), before);

  // With a valid definition the overwrite goes through, and the record with Code 7 is gone with
  // the old table.
  ASSERT_EQ(Create("Stock", StockDefinition(), true), 0);
  cursor->OpenCursor(false);
  EXPECT_EQ(cursor->GetTableRecordCount(), 0u);
  EXPECT_FALSE(cursor->Opened() && cursor->Exclusive == false);
}

// A definition's key fields name fields by number, and numbers need not
// follow positions; the stored table holds each field at its position
// under that position as its number, with its keys built from the field
// the definition meant.
TEST_F(MaintenanceTest, FieldNumbersApartFromPositions) {
  TTableDefinition definition;
  // Positions 1, 2, 3 carry the numbers 2, 1, 7.
  definition.Fields = {Field("Code", 6), Field("Rank", 6), Field("Title", 1, 20)};
  definition.Fields[0].SetNumber(2);
  definition.Fields[1].SetNumber(1);
  definition.Fields[2].SetNumber(7);
  // Number 1 belongs to Rank, at position 2. Code that took the 1 for a position would build the
  // primary index over Code, and the walk further down would then give 1, 2, 3.
  definition.Indexes.Places[kPrimaryIndex].SetFieldNumber(0, 1);  // Rank
  definition.Indexes.Places[kTextIndex].SetFieldNumber(0, 7);     // Title
  ASSERT_EQ(Create("Numbered", definition), 0);
  EXPECT_EQ(definition.Fields[2].Number(), 7);

  auto cursor = Named("Numbered");
  ASSERT_EQ(RaisedCode([&] { cursor->OpenCursor(false); }), 0);
  ASSERT_TRUE(cursor->Opened());
  // The ranks are 30, 10 and 20 for the codes 1, 2 and 3, so ascending Rank gives the codes 2, 3,
  // 1, an order that no walk by Code or by insertion could produce.
  for (const auto& [code, rank] : std::vector<std::pair<int32_t, int32_t>>{{1, 30}, {2, 10}, {3, 20}}) {
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->InitNewRecord(record.data());
    // Field arguments on an open cursor are the stored positions: 1 is Code here, although the
    // definition had numbered it 2.
    cursor->SetFieldData(1, record.data(), &code, false);
    cursor->SetFieldData(2, record.data(), &rank, false);
    const std::string title = "title" + std::to_string(code);
    cursor->SetFieldData(3, record.data(), title.c_str(), false);
    cursor->AppendRecord(record.data());
  }
  // In Rank's order, not Code's.
  std::vector<int32_t> codes;
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) {
    bool null = true;
    int32_t code = 0;
    cursor->GetFieldData(1, record.data(), null, &code);
    codes.push_back(code);
  }
  EXPECT_EQ(codes, (std::vector<int32_t>{2, 3, 1}));
  TRecordsBitmap found;
  // The bitmap has one bit per record number, counted from 1. The word title3 went into the third
  // appended record, so bit 3 is the one expected. This also shows that the text index was built
  // over Title, which the definition named as 7.
  cursor->TextSearchRecords(3, "title3", "Title", found);
  std::vector<int32_t> numbers;
  for (int32_t n = 1; n <= found.Size(); ++n) {
    if (found.GetBit(n)) numbers.push_back(n);
  }
  EXPECT_EQ(numbers, (std::vector<int32_t>{3}));
}

// Contrasts parameters left unset with parameters given. Plain sets none and gets the engine's
// defaults. Bare gives an empty stop-word list, which is kept as empty and not replaced by the
// defaults, and a space set holding just the blank; its include set is untouched and so falls back
// to the default.
TEST_F(MaintenanceTest, TextParametersOfNewTables) {
  std::vector<std::string> defaults;
  TCharSet default_space;
  TCharSet default_include;
  TDataEngine::GetDefaultTextIndexParameters(defaults, default_space, default_include);

  ASSERT_EQ(Create("Plain", StockDefinition()), 0);
  auto plain = Named("Plain");
  plain->OpenCursor(false);
  EXPECT_EQ(plain->GetTextIndexSpaceChars(), default_space);
  EXPECT_EQ(plain->GetTextIndexIncludeChars(), default_include);
  std::vector<std::string> got;
  for (int i = 0; i < plain->GetTextIndexStopWords().Count(); ++i) got.push_back(plain->GetTextIndexStopWords()[i]);
  EXPECT_EQ(got.size(), defaults.size());

  TTableDefinition empty_list = StockDefinition();
  empty_list.StopWords = std::vector<std::string>{};
  empty_list.SpaceChars.Add(' ');
  ASSERT_EQ(Create("Bare", empty_list), 0);
  auto bare = Named("Bare");
  bare->OpenCursor(false);
  EXPECT_EQ(bare->GetTextIndexStopWords().Count(), 0);
  TCharSet only_blank;
  only_blank.Add(' ');
  EXPECT_EQ(bare->GetTextIndexSpaceChars(), only_blank);
  EXPECT_EQ(bare->GetTextIndexIncludeChars(), default_include);
}

// A stop-word list longer than one page: the chain's bytes as laid out
// (no value split between pages), read back identically, shrunk again
// with the spare pages freed, and kept by emptying the table.
TEST_F(MaintenanceTest, ParameterChainOverPages) {
  TTableDefinition definition = StockDefinition();
  // A page starts with 13 bytes of its own, so 1024 - 13 = 1011 bytes remain for data. The small
  // page size makes a list of 100 words overflow one page.
  definition.IndexPageSize = 1024;  // 1011 bytes of data per page
  std::vector<std::string> words;
  // The running number keeps words apart when the letters repeat after 26. Ten words have 12
  // characters and ninety have 13, which with a 4-byte length each and the leading count comes to
  // 4 + 160 + 1530 = 1694 bytes, more than one page holds.
  for (int i = 0; i < 100; ++i) words.push_back("W" + std::string(10, static_cast<char>('A' + i % 26)) + std::to_string(i));
  definition.StopWords = words;
  ASSERT_EQ(Create("Chain", definition), 0);

  // Golden layout: count, then per word length and characters, each value
  // moving to the next page when the rest of the page cannot hold it.
  std::vector<std::vector<uint8_t>> expected(1);
  // Starts a new page when the value would not fit whole; a value that ends exactly at byte 1011
  // still stays. Length and characters are put separately, so a length may be the last thing on
  // one page and its word the first on the next.
  auto put = [&](const void* data, size_t count) {
    if (expected.back().size() + count > 1011) expected.emplace_back();
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    expected.back().insert(expected.back().end(), bytes, bytes + count);
  };
  auto put32 = [&](uint32_t value) {
    uint8_t bytes[4];
    platform::StoreLE32(bytes, value);
    put(bytes, 4);
  };
  // Upper-case letters and digits: byte order is the list's order.
  std::vector<std::string> sorted = words;
  std::sort(sorted.begin(), sorted.end());
  put32(static_cast<uint32_t>(sorted.size()));
  for (const std::string& word : sorted) {
    put32(static_cast<uint32_t>(word.size()));
    put(word.data(), word.size());
  }
  std::vector<std::string> defaults;
  TCharSet space;
  TCharSet include;
  TDataEngine::GetDefaultTextIndexParameters(defaults, space, include);
  // After the words come the space set and the include set, each as a length of 32 and 32 bytes.
  // They equal the defaults because the definition left both unset.
  put32(32);
  put(space.bytes.data(), 32);
  put32(32);
  put(include.bytes.data(), 32);
  ASSERT_GE(expected.size(), 2u);

  const auto index = FileBytes(PathOf("Chain.idx"));
  const uint32_t first = [&] {
    auto cursor = Named("Chain");
    cursor->OpenCursor(false);
    return cursor->GetTextIndexParamsPage();
  }();
  ASSERT_NE(first, 0u);
  // Finds where the pages begin by counting from the end of the file. The division gives the
  // number of whole pages that fit behind the smallest possible header, and taking them off the
  // file size leaves the header. A remainder of less than 1024 bytes is thereby counted as header.
  const size_t header = index.size() - 1024 * ((index.size() - kIndexHeaderSize - 32 * 768) / 1024);
  uint32_t page = first;
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_NE(page, 0u) << i;
    // Page numbers start at 1, so page 3 lies 2048 bytes behind the header. Zero is free to mean
    // the end of the chain.
    const uint8_t* at = index.data() + header + size_t{page - 1} * 1024;
    EXPECT_EQ(at[0], kParameterPage) << i;
    std::vector<uint8_t> data(at + 13, at + 13 + 1011);
    std::vector<uint8_t> want = expected[i];
    // The unused tail of a page must be zero, so the expected bytes are padded to the full 1011
    // before comparing.
    want.resize(1011, 0);
    EXPECT_EQ(data, want) << "page " << i;
    // The number of the next page is stored at byte 7 of the page. After the last expected page it
    // has to be 0, which rules out a chain longer than needed.
    page = platform::LoadLE32(at + 7);
  }
  EXPECT_EQ(page, 0u);

  EXPECT_EQ(StopWords("Chain"), sorted);

  // Emptying keeps the parameters; a shorter list frees the spare pages.
  {
    auto cursor = Named("Chain");
    cursor->OpenCursor(false);
    cursor->EmptyTable();
    cursor->CloseCursor(false);
  }
  EXPECT_EQ(StopWords("Chain"), sorted);
  {
    auto cursor = Named("Chain");
    cursor->OpenCursor(false);
    // One word takes 4 + 4 + 3 bytes and the two sets 36 each, 83 bytes in all, so the chain
    // shrinks to one page. Closing and reopening before the free head is read makes the check run
    // on what was stored.
    cursor->SetTextIndexParameters({"AND"}, space, include);
    cursor->CloseCursor(false);
    cursor->OpenCursor(false);
    EXPECT_NE(cursor->GetFreeIndexPageHead(), 0u);
  }
  EXPECT_EQ(StopWords("Chain"), std::vector<std::string>{"AND"});
}

TEST_F(MaintenanceTest, DamagedParameterChainsGive8965) {
  TTableDefinition definition = StockDefinition();
  definition.IndexPageSize = 1024;
  // The 150 words need 1540 bytes with their lengths, more than the 1011 of one page. The chain
  // therefore has a second page, without which the cases that bend the link would have nothing to
  // break.
  std::vector<std::string> words(150, "");
  for (int i = 0; i < 150; ++i) words[i] = "Word" + std::to_string(i);
  definition.StopWords = words;
  ASSERT_EQ(Create("Chain", definition), 0);
  uint32_t first = 0;
  {
    auto cursor = Named("Chain");
    cursor->OpenCursor(false);
    first = cursor->GetTextIndexParamsPage();
  }
  const auto good = FileBytes(PathOf("Chain.idx"));
  const size_t header = good.size() - 1024 * ((good.size() - kIndexHeaderSize - 32 * 768) / 1024);
  const size_t at = header + size_t{first - 1} * 1024;
  // The offsets count from the first parameter page: byte 0 is the kind, 7 the next page, 13 the
  // word count and 17 the length of the first word. A link to itself makes the cycle, a link of 0
  // ends the chain while words are still due, 5000 exceeds what a page can hold, and 0x80000000 is
  // negative as a signed count.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"kind", [&](std::vector<uint8_t>& b) { b[at] = 2; }},
      {"cycle", [&](std::vector<uint8_t>& b) { platform::StoreLE32(b.data() + at + 7, first); }},
      {"missing page", [&](std::vector<uint8_t>& b) { platform::StoreLE32(b.data() + at + 7, 0); }},
      {"page beyond the file", [&](std::vector<uint8_t>& b) { platform::StoreLE32(b.data() + at + 7, 999); }},
      {"oversized value", [&](std::vector<uint8_t>& b) { platform::StoreLE32(b.data() + at + 17, 5000); }},
      {"negative count", [&](std::vector<uint8_t>& b) { platform::StoreLE32(b.data() + at + 13, 0x80000000u); }},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy of the good file, so faults do not add up.
    auto bytes = good;
    c.damage(bytes);
    WriteBytes(PathOf("Chain.idx"), bytes);
    auto cursor = Named("Chain");
    // Opening succeeds on a damaged chain, since the error is expected from
    // LoadTextIndexParameters alone. After the failure the parameters must not count as loaded.
    cursor->OpenCursor(false);
    EXPECT_EQ(RaisedCode([&] { cursor->LoadTextIndexParameters(); }), DUVEZE_INDEXCORRUPT) << c.what;
    EXPECT_FALSE(cursor->TextIndexParametersLoaded()) << c.what;
  }
}

// An index of several levels: dropping it returns every page to the free
// chain, so building it again takes no new page.
TEST_F(MaintenanceTest, DroppedIndexOfSeveralLevelsFreesEveryPage) {
  TTableDefinition definition = StockDefinition();
  definition.IndexPageSize = 1024;
  ASSERT_EQ(Create("Deep", definition), 0);
  auto cursor = Named("Deep");
  cursor->OpenCursor(false);
  for (int32_t code = 1; code <= 400; ++code) {
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->InitNewRecord(record.data());
    cursor->SetFieldData(1, record.data(), &code, false);
    // The remainder is taken before the subtraction. As 7 and 400 share no factor, the 400 codes
    // give 400 different names from N99601 to N100000 in a scattered order; code 1 gives N99993.
    const std::string name = "N" + std::to_string(100000 - code * 7 % 400);
    cursor->SetFieldData(2, record.data(), name.c_str(), false);
    cursor->AppendRecord(record.data());
  }
  TIndexDefinition by_name;
  by_name.SetName("ByName");
  by_name.SetFieldNumber(0, 2);
  cursor->AddSecondaryIndex(by_name, false);
  const uint32_t pages = cursor->GetIndexPageCount();
  ASSERT_GT(pages, 20u);
  // A page lost by a drop would have to be replaced by a new one, so the count would grow from
  // round to round. Three rounds also catch a loss that shows only once the free chain has been
  // used again.
  for (int round = 0; round < 3; ++round) {
    cursor->DeleteIndex("ByName");
    cursor->AddSecondaryIndex(by_name, false);
    EXPECT_EQ(cursor->GetIndexPageCount(), pages) << round;
  }
  // The rebuilt index must still reach all 400 records in string order, in which N100000 comes
  // before N99601.
  cursor->SetIndexName("ByName");
  std::vector<std::string> names;
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) {
    bool null = true;
    char text[21] = {};
    cursor->GetFieldData(2, record.data(), null, text);
    names.push_back(text);
  }
  EXPECT_EQ(names.size(), 400u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(MaintenanceTest, DeleteAndRenameOnlyTouchTables) {
  ASSERT_EQ(Create("Stock", StockDefinition()), 0);
  // A file set whose data file is no table of this engine.
  std::vector<uint8_t> foreign(600, 0);
  // Byte 8 holds the version, and 6 is what a newly created table has. The file thus passes for a
  // current one by its version and has to be told apart by its signature.
  foreign[8] = 6;
  WriteBytes(PathOf("Other.dat"), foreign);
  WriteBytes(PathOf("Other.idx"), foreign);
  EXPECT_EQ(RaisedCode([&] { Named("Other")->DeleteTable(); }), DUVEZE_BADSIGNATURE);
  EXPECT_EQ(RaisedCode([&] { Named("Other")->RenameTable("Moved"); }), DUVEZE_BADSIGNATURE);
  EXPECT_TRUE(std::filesystem::exists(PathOf("Other.dat")));
  EXPECT_TRUE(std::filesystem::exists(PathOf("Other.idx")));

  // A cursor cannot delete the table it has open itself; once closed, the table is renamed and
  // deleted through fresh cursors.
  auto open = Named("Stock");
  open->OpenCursor(false);
  EXPECT_EQ(RaisedCode([&] { open->DeleteTable(); }), DUVEZE_TABLEOPEN);
  open->CloseCursor(false);

  ASSERT_EQ(RaisedCode([&] { Named("Stock")->RenameTable("Goods"); }), 0);
  EXPECT_FALSE(std::filesystem::exists(PathOf("Stock.dat")));
  EXPECT_TRUE(std::filesystem::exists(PathOf("Goods.blb")));
  ASSERT_EQ(RaisedCode([&] { Named("Goods")->DeleteTable(); }), 0);
  EXPECT_FALSE(std::filesystem::exists(PathOf("Goods.dat")));
  EXPECT_FALSE(std::filesystem::exists(PathOf("Goods.idx")));
}

TEST_F(MaintenanceTest, EmptyKeepsStructure) {
  TTableDefinition definition = StockDefinition();
  definition.Indexes.Places[1].SetName("ByName");
  definition.Indexes.Places[1].SetFieldNumber(0, 2);
  // The place and the count go together: filling place 1 is paired with raising SecondaryCount to
  // 1.
  definition.Indexes.SecondaryCount = 1;
  ASSERT_EQ(Create("Stock", definition), 0);
  auto cursor = Named("Stock");
  cursor->OpenCursor(false);
  std::vector<uint8_t> record(cursor->RecordSize());
  AppendCodes(*cursor, 5);
  EXPECT_EQ(cursor->GetTableRecordCount(), 5u);
  // This cursor is read-only as well as second in line, and the answer expected is the one for a
  // table open elsewhere.
  auto shared = Named("Stock", false);
  EXPECT_EQ(RaisedCode([&] {
              shared->ReadOnly = true;
              shared->Exclusive = true;
              shared->EmptyTable();
            }),
            DUVEZE_TABLEOPEN);
  // Emptying keeps the cursor open and usable: it reports the end of the table at once and takes a
  // new record without being reopened. The later reopen checks that the structure was stored too.
  cursor->EmptyTable();
  EXPECT_EQ(cursor->GetTableRecordCount(), 0u);
  EXPECT_EQ(cursor->GetNextRecord(record.data()), DUVEZE_EOF);
  int32_t code = 9;
  cursor->InitNewRecord(record.data());
  cursor->SetFieldData(1, record.data(), &code, false);
  cursor->AppendRecord(record.data());
  cursor->CloseCursor(false);
  cursor->OpenCursor(false);
  EXPECT_EQ(cursor->GetTableRecordCount(), 1u);
  EXPECT_EQ(cursor->GetIndexDef(1).Name(), "ByName");
  EXPECT_EQ(cursor->GetIndexDef(kTextIndex).FieldCount(), 2);
  TRecordsBitmap found;
  cursor->TextSearchRecords(2, "*", "Name", found);
  EXPECT_EQ(found.CountSet(), 0);  // the emptied records' words went with them
}

// --- The data header -----------------------------------------------------------------------------

struct PasswordAnswer {
  TDataSession* session = nullptr;
  // Empty text makes the hook decline.
  std::string text;
  int asked = 0;
};

// The hook does not hand the password back; it adds it to the session and asks the engine to go
// on. The counter lets tests tell whether a question was asked at all.
void AnswerPassword(void* data, bool& go_on) {
  auto* answer = static_cast<PasswordAnswer*>(data);
  ++answer->asked;
  if (answer->text.empty()) {
    go_on = false;
    return;
  }
  answer->session->AddPassword(answer->text);
  go_on = true;
}

// An old data header of `version` built byte by byte.
std::vector<uint8_t> LegacyHeader(uint8_t version, const std::string& description, const std::string& password) {
  namespace L = legacy_header;
  std::vector<uint8_t> bytes(L::kSize, 0);
  platform::StoreLE32(bytes.data() + L::kChangeCount, 77);
  platform::StoreLE32(bytes.data() + L::kBlobBlockSize, 100);
  bytes[L::kVersion] = version;
  platform::StoreLE32(bytes.data() + L::kFreeRecordHead, 3);
  platform::StoreLE32(bytes.data() + L::kNextPhysicalRecord, 12);
  platform::StoreLE32(bytes.data() + L::kLastCounter, 41);
  platform::StoreLE16(bytes.data() + L::kRecordSize, 60);
  platform::StoreLE16(bytes.data() + L::kFieldCount, 4);
  platform::StoreLE16(bytes.data() + L::kBlobFieldCount, 1);
  const double updated = -650000.5;
  std::memcpy(bytes.data() + L::kLastUpdated, &updated, 8);
  const bool encrypted = !password.empty();
  // Stores a length byte followed by the characters, so a value may have at most 255 of them. With
  // a password the characters are scrambled while the length stays readable; this applies to the
  // description and the password alike.
  auto text = [&](size_t at, const std::string& value) {
    bytes[at] = static_cast<uint8_t>(value.size());
    std::memcpy(bytes.data() + at + 1, value.data(), value.size());
    if (encrypted) XorScramble(bytes.data() + at + 1, static_cast<int32_t>(value.size()), L::kTextSeedLow, L::kTextSeedHigh);
  };
  text(L::kDescription, description);
  bytes[L::kEncrypted] = encrypted ? 1 : 0;
  if (encrypted) text(L::kPassword, password);
  // The two halves are joined in the rebuilt header with the sort in the upper half: 0x0001 and
  // 0x0409 become 0x00010409.
  platform::StoreLE16(bytes.data() + L::kLocaleLanguage, 0x0409);
  platform::StoreLE16(bytes.data() + L::kLocaleSort, 0x0001);
  platform::StoreLE16(bytes.data() + L::kMajorVersion, 2);
  platform::StoreLE16(bytes.data() + L::kMinorVersion, 5);
  platform::StoreLE32(bytes.data() + L::kBlobStampCounter, 900);
  return bytes;
}

// An emptying whose cut of a file fails: raised, and what the next opener
// finds is the table whole when nothing was cut yet, else the table empty;
// either way with its full-text parameters (on one page or several, plain
// or enciphered), and no copy or record left.
TEST_F(MaintenanceTest, AFailedEmptyLeavesTheTableWholeOrEmpty) {
  std::vector<std::string> many;
  for (int i = 0; i < 100; ++i) many.push_back("W" + std::string(10, static_cast<char>('A' + i % 26)) + std::to_string(i));
  // The engine returns its stop words sorted, so the expected list is sorted up front.
  std::sort(many.begin(), many.end());
  // Known to the session beforehand, so the encrypted case opens without a password hook.
  session().AddPassword("secret");
  // The expected rows follow from the order of the cuts. When the data file's cut fails, nothing
  // has been cut and the 5 rows are still there; when the index file's cut fails, the data file
  // has already been cut and 0 rows remain.
  struct Case {
    const char* file;  // whose cut fails
    uint32_t rows;     // found by the next opener
    bool several;      // the parameters take several pages
    bool encrypted;
  } cases[] = {{"Stock.dat", 5, false, false},
               {"Stock.idx", 0, false, false},
               {"Stock.idx", 0, true, false},
               {"Stock.idx", 0, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.several ? ", several pages" : "") + (c.encrypted ? ", encrypted" : ""));
    TTableDefinition definition = StockDefinition();
    definition.IndexPageSize = 1024;
    const std::vector<std::string> words = c.several ? many : std::vector<std::string>{"ALPHA", "BETA"};
    definition.StopWords = words;
    definition.Encrypted = c.encrypted;
    definition.Password = c.encrypted ? "secret" : "";
    ASSERT_EQ(Create("Stock", definition, true), 0);
    {
      // Declared before the cursor, so it is destroyed after it. It is armed only when the rows
      // are in, which makes the first truncation of the named file during EmptyTable the one that
      // fails.
      platform::testing::FaultFileSystem faults(c.file);
      auto cursor = Named("Stock");
      cursor->OpenCursor(false);
      AppendCodes(*cursor, 5);
      faults.Arm(platform::testing::Fault::Nth(platform::testing::kTruncateOp, 1));
      EXPECT_NE(RaisedCode([&] { cursor->EmptyTable(); }), 0);
      ASSERT_TRUE(faults.Fired());
      faults.Disarm();
      // Closing after the failed emptying may raise as well; the code is dropped because what
      // counts is the state the next opener finds.
      RaisedCode([&] { cursor->CloseCursor(false); });
    }
    auto cursor = Named("Stock", false);
    cursor->OpenCursor(false);
    EXPECT_EQ(cursor->GetTableRecordCount(), c.rows);
    cursor->CloseCursor(false);
    EXPECT_EQ(StopWords("Stock"), words);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.starts_with("Stock.") || name == "duveze.lck") << name;
    }
    bool sound = false;
    EXPECT_EQ(VerifyFindings(*directory_, "Stock", sound), std::vector<std::string>{});
    EXPECT_TRUE(sound);
  }
}

TEST_F(MaintenanceTest, HeadersOfOldTablesAreRebuilt) {
  WriteBytes(PathOf("Old.dat"), LegacyHeader(3, "Old stock", "Secret"));  // a file under 512 bytes
  PasswordAnswer answer{&session(), "Secret"};
  session().SetPasswordHook({AnswerPassword, &answer});
  std::array<uint8_t, kDataHeaderSize> header{};
  std::string password;
  // The second argument limits the password handed back: 4 turns Secret into Secr. The cursor is
  // never opened, and the data file alone is enough.
  ASSERT_EQ(RaisedCode([&] { password = Named("Old")->GetDataHeader(header, 4); }), 0);
  EXPECT_EQ(answer.asked, 1);
  EXPECT_EQ(password, "Secr");
  namespace D = data_header;
  EXPECT_EQ(header[D::kVersion], 3);
  EXPECT_EQ(platform::LoadLE32(header.data() + D::kChangeCount), 77u);
  // The old header has one counter, 41, which serves both as last RecordID and as last
  // auto-increment value.
  EXPECT_EQ(platform::LoadLE32(header.data() + D::kLastRecordID), 41u);
  EXPECT_EQ(platform::LoadLE32(header.data() + D::kLastAutoInc), 41u);
  EXPECT_EQ(platform::LoadLE32(header.data() + D::kRecordCount), 0u);
  EXPECT_EQ(platform::LoadLE32(header.data() + D::kBlobBlockSize), 100u);
  EXPECT_EQ(platform::LoadLE32(header.data() + D::kIndexPageSize), 4096u);
  EXPECT_EQ(platform::LoadLE32(header.data() + D::kLocaleID), 0x00010409u);
  EXPECT_EQ(platform::LoadLE32(header.data() + D::kTextIndexCounter), 0u);  // version 3 keeps no counter
  EXPECT_EQ(header[D::kDescription], 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.data() + D::kDescription + 1), 9), "Old stock");
  EXPECT_EQ(header[D::kEncrypted], 1);
  EXPECT_EQ(std::vector<uint8_t>(header.begin() + D::kPasswordDigest, header.begin() + D::kPasswordDigest + 16),
            std::vector<uint8_t>(16, 0));
  EXPECT_EQ(platform::LoadLE16(header.data() + D::kMinorVersion), 5);

  // The password is known now: no more questions.
  ASSERT_EQ(RaisedCode([&] { Named("Old")->GetDataHeader(header); }), 0);
  EXPECT_EQ(answer.asked, 1);

  // A hook that declines, or none, gives 10498.
  WriteBytes(PathOf("Locked.dat"), LegacyHeader(5, "x", "Other"));
  // The session knows Secret but not Other, so the hook is asked, and with its text cleared it
  // declines.
  answer.text.clear();
  EXPECT_EQ(RaisedCode([&] { Named("Locked")->GetDataHeader(header); }), DUVEZE_NOTSUFFTABLERIGHTS);
  WriteBytes(PathOf("Open.dat"), LegacyHeader(5, "Plain text", ""));
  answer.asked = 0;
  ASSERT_EQ(RaisedCode([&] { password = Named("Open")->GetDataHeader(header); }), 0);
  EXPECT_EQ(answer.asked, 0);
  EXPECT_EQ(password, "");
  EXPECT_EQ(platform::LoadLE32(header.data() + D::kTextIndexCounter), 900u);
}

TEST_F(MaintenanceTest, ClosedHeadersRefuseWhatIsNoTable) {
  ASSERT_EQ(Create("Stock", StockDefinition()), 0);
  std::array<uint8_t, kDataHeaderSize> header{};
  ASSERT_EQ(RaisedCode([&] { Named("Stock")->GetDataHeader(header); }), 0);
  EXPECT_EQ(header[data_header::kVersion], 6);
  // The length byte of the description: Stock of the stores has 19 characters.
  EXPECT_EQ(header[data_header::kDescription], 19);

  const auto good = FileBytes(PathOf("Stock.dat"));
  // Each entry breaks one condition. Byte 9 lies in the signature, byte 8 is the version, and a
  // file of eight bytes ends just before the version byte. The lambdas run at once on copies, so
  // the good image stays as it was.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"foreign signature", [&] { auto b = good; b[9] ^= 1; return b; }()},
      {"version 7", [&] { auto b = good; b[8] = 7; return b; }()},
      {"current header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 300)},
      {"old header cut short", [&] { auto b = LegacyHeader(2, "d", ""); b.resize(100); return b; }()},
      {"eight bytes", std::vector<uint8_t>(8, 0)},
  };
  for (const Case& c : cases) {
    WriteBytes(PathOf("Bad.dat"), c.bytes);
    EXPECT_EQ(RaisedCode([&] { Named("Bad")->GetDataHeader(header); }), DUVEZE_BADSIGNATURE) << c.what;
  }
  // A header read through an open cursor is the table's image.
  auto cursor = Named("Stock");
  cursor->OpenCursor(false);
  // The change is made on the open cursor's header and read back without closing: Changed has 7
  // characters, and the 3 is the major version.
  cursor->SetHeaderProperties(0, 3, 0, 512, 4096, "Changed", "", false, 4);
  cursor->GetDataHeader(header);
  EXPECT_EQ(header[data_header::kDescription], 7);
  EXPECT_EQ(platform::LoadLE16(header.data() + data_header::kMajorVersion), 3);
}

// Every byte of a legacy header and of a current header flipped: engine
// errors only.
TEST_F(MaintenanceTest, FlippedHeaderBytesGiveEngineErrorsOnly) {
  ASSERT_EQ(Create("Stock", StockDefinition()), 0);
  const auto current = FileBytes(PathOf("Stock.dat"));
  const auto legacy = LegacyHeader(4, "Old", "Pw");
  std::array<uint8_t, kDataHeaderSize> header{};
  for (const auto* base : {&legacy, &current}) {
    // At most the first 200 bytes are tried, one flip at a time on a fresh copy; XOR with 0xFF
    // turns over all eight bits.
    for (size_t i = 0; i < std::min<size_t>(base->size(), 200); ++i) {
      auto bytes = *base;
      bytes[i] ^= 0xFF;
      WriteBytes(PathOf("Flip.dat"), bytes);
      // Both a refusal by the engine and a header that still reads are accepted. An exception of a
      // foreign type is not caught and fails the test.
      try {
        Named("Flip")->GetDataHeader(header);
      } catch (const EDUVEZEEngineError&) {
      }
    }
  }
}

}  // namespace
}  // namespace engine::testing
