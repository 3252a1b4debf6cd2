/*
 * Drives a table's index file through creation, definition changes, page allocation and damaged
 * input, and checks both the values it reports and the bytes it leaves on disk. A data file is
 * made or opened first, because index definitions refer to its fields by position and the page
 * size is read from its header. The file is treated as a 512-byte header, 32 definition slots of
 * 768 bytes and then the pages; slot 0 holds the primary index, 1 to 30 the secondary ones and 31
 * the text index. Tests close the index before reading its file, or reopen it to show that changes
 * were stored.
 */
#include "engine/storage/index_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/page.h"
#include "engine/storage/tests/table_files_fixture.h"
#include "platform/byte_order.h"

namespace engine {
namespace {

using testing::Bytes;
using testing::RaisedCode;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

class IndexFile : public testing::TableFiles {
 protected:
  // Closes the index before the data file it works on. The null checks are needed because
  // DefinitionRules resets both pointers, and the Opened checks because most tests have closed the
  // files by then.
  void TearDown() override {
    if (index && index->Opened()) index->Close();
    if (data && data->Opened()) data->Close();
  }

  // A secondary index on the fields named, unique, key length from their
  // key sizes.
  TIndexDefinition Secondary(const std::string& name, std::initializer_list<const char*> fields) {
    TIndexDefinition definition;
    definition.SetName(name);
    definition.SetUnique(true);
    uint16_t length = 0;
    size_t i = 0;
    for (const char* field : fields) {
      // Needs an existing data file. A name the table lacks still takes up a field place, and adds
      // only 1 to the key length as there is no definition to size it by.
      const uint16_t position = data->FieldPositionByName(field);
      definition.SetFieldNumber(i++, position);
      const TFieldDefinition* found = data->GetFieldDef(position);
      // A field adds its key size plus one byte. For Name the size is 21, so an index on Name
      // alone gets key length 22.
      length = static_cast<uint16_t>(length + (found ? FieldKeySize(*found) + 1 : 1));
    }
    definition.SetFieldCount(static_cast<uint8_t>(i));
    definition.SetKeyLength(length);
    return definition;
  }
};

// The bytes of a definition slot, written at their offsets.
Bytes DefinitionBytes(const std::string& name, uint16_t key_length, uint8_t unique, uint8_t compression,
                      std::vector<uint16_t> fields, uint8_t no_key_counts) {
  // The name takes a length byte and up to 60 characters, which ends just before the key length at
  // 61. Field numbers are two bytes each from 259, so 128 of them fill the room up to offset 515.
  Bytes d(768, 0);
  d[0] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), d.begin() + 1);
  platform::StoreLE16(&d[61], key_length);
  d[128] = unique;
  d[129] = compression;
  d[130] = static_cast<uint8_t>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) platform::StoreLE16(&d[259 + 2 * i], fields[i]);
  d[515] = no_key_counts;
  return d;
}

Bytes ExpectedNewIndexFile(const TDataEngine& engine) {
  // 512 header bytes plus 32 slots of 768 make 25,088, which is also the size of an index file
  // without pages.
  Bytes file(25088, 0);
  file[0] = 1;  // counter: one write
  file[8] = 6;
  std::copy(engine.SignatureDigest().begin(), engine.SignatureDigest().end(), &file[9]);
  platform::StoreLE32(&file[29], 1);
  file[290] = 1;  // written as the image held it: changed
  // 65535 is the record ID's field number: the default primary index is keyed on the record ID,
  // not on a column.
  const Bytes primary = DefinitionBytes("", 5, 1, 0, {65535}, 0);
  const Bytes text = DefinitionBytes("Sys Text", 68, 0, 3, {4}, 1);
  std::copy(primary.begin(), primary.end(), file.begin() + 512);
  // Slot 31 starts at 512 + 31 * 768 = 24,320 and ends exactly at the end of the file.
  std::copy(text.begin(), text.end(), file.begin() + 512 + 31 * 768);
  return file;
}

// The file is compared after Close and before it is opened again, so the expected counter of one
// write covers creation alone.
TEST_F(IndexFile, NewFileBytes) {
  CreateData(DefaultFields());
  CreateIndex();
  index->Close();
  EXPECT_EQ(ReadFileBytes(IndexPath()), ExpectedNewIndexFile(*engine_));

  index->Open();
  EXPECT_TRUE(index->IsPrimaryIndexEmpty());
  EXPECT_EQ(index->GetIndexDef(kTextIndex)->Name(), "Sys Text");
  EXPECT_EQ(index->GetLastBufferNumber(), 0);
  EXPECT_EQ(index->GetBufferAreaOffset(), 25088u);
  EXPECT_EQ(index->GetDiskBufferSize(), 4096u);
  // A page in memory is 13 bytes smaller than its 4,096 bytes on disk. The cache limit counts 36
  // further bytes for each buffer, so the memory allowance is divided by 4,119.
  EXPECT_EQ(index->GetBufferSize(), 4083u);
  EXPECT_EQ(index->GetMaxBufferCount(), engine_->MaxTableIndexBufferSize / (4083 + 36));
  EXPECT_EQ(index->GetFreeIndexPage(), 1u);
}

// Only CreateData receives the password, yet the index file must come out enciphered under the
// same key.
TEST_F(IndexFile, EncipheredHeaderAndDefinitions) {
  TDataPassword password(*engine_, nullptr);
  password.SetPassword("Sesame");
  CreateData(DefaultFields(), 4096, 512, &password);
  CreateIndex();
  index->Close();
  Bytes expected = ExpectedNewIndexFile(*engine_);
  // Both spans look into the expected bytes, so the encryption works in place and the length stays
  // the same. Header and definitions are enciphered by separate calls, as two units.
  std::span<uint8_t> header(expected.data(), 512);
  std::span<uint8_t> definitions(expected.data() + 512, 24576);
  engine_->EncryptBuffer(password.Key(), header);
  engine_->EncryptBuffer(password.Key(), definitions);
  EXPECT_EQ(ReadFileBytes(IndexPath()), expected);
  index->Open();
  EXPECT_EQ(index->GetNextPage(), 1u);
  EXPECT_EQ(index->GetIndexDef(kTextIndex)->Name(), "Sys Text");
  EXPECT_EQ(index->GetIndexDef(0)->FieldNumber(0), kRecordIDFieldNumber);
}

TEST_F(IndexFile, DefinitionRules) {
  // Code 0 means the action must raise nothing. For the others, the field and index name must also
  // match the error context, an empty string meaning that none is reported.
  struct Case {
    const char* what;
    std::function<void()> act;
    uint16_t code;
    const char* field = "";
    const char* index_name = "";
  };
  const Case cases[] = {
      {"a secondary index", [this] { index->AddIndexDef(Secondary("ByName", {"Name"})); }, 0},
      {"a name starting with _", [this] { index->AddIndexDef(Secondary("_x", {"Name"})); }, 0},
      {"a name starting with a digit", [this] { index->AddIndexDef(Secondary("1x", {"Name"})); },
       DUVEZE_INVALIDINDEXNAME, "", "1x"},
      {"a name starting with a blank", [this] { index->AddIndexDef(Secondary(" x", {"Name"})); },
       DUVEZE_INVALIDINDEXNAME, "", " x"},
      {"a high character first", [this] { index->AddIndexDef(Secondary("\xC4x", {"Name"})); }, 0},
      {"no name", [this] { index->AddIndexDef(Secondary("", {"Name"})); }, DUVEZE_INDEXNAMEREQUIRED},
      {"a name taken, case and blanks aside",
       [this] {
         index->AddIndexDef(Secondary("Stock", {"Count"}));
         // The first add has to succeed. The index name in the context, with its trailing blank,
         // shows that the second one was refused.
         index->AddIndexDef(Secondary("STOCK ", {"Name"}));
       },
       DUVEZE_INDEXEXISTS, "", "STOCK "},
      {"a BLOB key field", [this] { index->AddIndexDef(Secondary("ByNotes", {"Code", "Notes"})); },
       DUVEZE_SEARCHCOLREQD, "Notes", "ByNotes"},
      {"a key field that is no field",
       [this] {
         TIndexDefinition definition = Secondary("ByNothing", {"Code"});
         // Field number 77 matches no column, so the error context gives the number as text in
         // place of a field name.
         definition.SetFieldNumber(0, 77);
         index->AddIndexDef(definition);
       },
       DUVEZE_SEARCHCOLREQD, "77", "ByNothing"},
      {"129 key fields",
       [this] {
         TIndexDefinition definition = Secondary("Wide", {"Code"});
         // One more than the 128 field numbers a slot has room for.
         definition.SetFieldCount(129);
         index->AddIndexDef(definition);
       },
       DUVEZE_INDEXLIMIT, "", "Wide"},
      {"a 31st secondary index",
       [this] {
         // I0 to I29 fill slots 1 to 30. Slot 31 belongs to the text index, so the next add has no
         // place to go.
         for (int i = 0; i < 30; ++i) index->AddIndexDef(Secondary("I" + std::to_string(i), {"Code"}));
         index->AddIndexDef(Secondary("OneTooMany", {"Code"}));
       },
       DUVEZE_INDEXLIMIT, "", "OneTooMany"},
      {"a primary index over the default",
       [this] { index->SetPrimaryIndexDef(Secondary("ignored", {"Code", "Count"})); }, 0},
      {"a second primary index",
       [this] {
         index->SetPrimaryIndexDef(Secondary("", {"Code"}));
         // The first call replaces the default primary index and is accepted; only a primary index
         // already defined is refused. The error names it "Primary", since its own name is empty.
         index->SetPrimaryIndexDef(Secondary("", {"Name"}));
       },
       DUVEZE_PRIMARYKEYREDEFINE, "", "Primary"},
      {"a BLOB in the primary index", [this] { index->SetPrimaryIndexDef(Secondary("", {"Notes"})); },
       DUVEZE_SEARCHCOLREQD, "Notes", "Primary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets new files, because definitions added by one would otherwise count as taken
    // names or used slots in the next.
    CreateData(DefaultFields());
    CreateIndex();
    EXPECT_EQ(RaisedCode([&] { c.act(); }), c.code);
    if (c.code != 0) {
      const TEngineErrorContext context = engine_->ErrorContext();
      EXPECT_EQ(context.TableName, "Parts");
      EXPECT_EQ(context.DatabaseName, dir_.path());
      EXPECT_EQ(context.FieldName, c.field);
      EXPECT_EQ(context.IndexName, c.index_name);
    }
    CloseAll();
    // The index is built on a reference to the data file, so it is released first.
    index.reset();
    data.reset();
  }
}

TEST_F(IndexFile, AddedIndexesAndTheirPlaces) {
  CreateData(DefaultFields());
  CreateIndex();
  // The name and the non-unique flag are set to show that SetPrimaryIndexDef overrides both: slot
  // 0 ends up nameless and unique.
  TIndexDefinition primary = Secondary("Named", {"Code"});
  primary.SetUnique(false);
  primary.Bytes[517] = 1;
  index->SetPrimaryIndexDef(primary);
  EXPECT_EQ(index->GetIndexDef(0)->Name(), "");
  EXPECT_TRUE(index->GetIndexDef(0)->Unique());
  EXPECT_FALSE(index->IsPrimaryIndexEmpty());
  EXPECT_TRUE(index->IndexExists(""));
  for (const char* name : {"A", "B", "C"}) index->AddIndexDef(Secondary(name, {"Name"}));
  EXPECT_EQ(index->GetIndexCount(), 3);
  EXPECT_TRUE(index->IndexExists(" b"));
  EXPECT_FALSE(index->IndexExists("D"));
  for (uint8_t n = 0; n <= 3; ++n) {
    // The page numbers encode the slot, so a move can be traced: slot 2 gets 21 and 22, slot 3
    // gets 31 and 32.
    index->SetRootPage(n, 10u * n + 1);
    index->SetParameterPage(n, 10u * n + 2);
  }
  // Slot 31 lies outside the secondary indexes, so closing a gap among them must leave its root
  // page alone.
  index->SetRootPage(31, 99);

  // Closing the gap moves B's place down to C.
  index->DeleteIndexDef(2, true);
  EXPECT_EQ(index->GetIndexCount(), 2);
  EXPECT_EQ(index->GetIndexDef(1)->Name(), "A");
  EXPECT_EQ(index->GetIndexDef(2)->Name(), "C");
  // C brought its pages 31 and 32 along from slot 3, and the slot it left is cleared.
  EXPECT_EQ(index->GetRootPage(2), 31u);
  EXPECT_EQ(index->GetParameterPage(2), 32u);
  EXPECT_EQ(index->GetRootPage(3), 0u);
  EXPECT_EQ(index->GetIndexDef(3)->KeyLength(), 0);
  EXPECT_EQ(index->GetRootPage(31), 99u);
  index->DeleteIndexDef(5, true);  // no index there
  EXPECT_EQ(index->GetIndexCount(), 2);

  // Without closing the gap only the root goes.
  index->DeleteIndexDef(1, false);
  EXPECT_EQ(index->GetIndexDef(1)->Name(), "A");
  EXPECT_EQ(index->GetRootPage(1), 0u);
  EXPECT_EQ(index->GetParameterPage(1), 12u);

  // The primary falls back to the default; removing the default changes
  // nothing.
  index->DeleteIndexDef(0, true);
  EXPECT_TRUE(index->IsPrimaryIndexEmpty());
  EXPECT_EQ(index->GetIndexDef(0)->Bytes, TIndexDefinition::DefaultPrimary().Bytes);
  EXPECT_EQ(index->GetRootPage(0), 0u);
  // Writing clears the changed flags left by the earlier steps. Without it, the checks below could
  // not show that removing the default primary index changes nothing.
  index->WriteHeader(false);
  index->WriteIndexDefs(false);
  index->DeleteIndexDef(0, false);
  EXPECT_FALSE(index->HeaderChanged());
  EXPECT_FALSE(index->DefinitionsChanged());

  // SetIndexDefFields takes the name and the fields only.
  TIndexDefinition fields = Secondary("Renamed", {"Count", "Code"});
  // A key length that must not be taken over: slot 2 keeps C's 22.
  fields.SetKeyLength(999);
  index->SetIndexDefFields(2, fields);
  EXPECT_EQ(index->GetIndexDef(2)->Name(), "Renamed");
  EXPECT_EQ(index->GetIndexDef(2)->FieldNumber(1), data->FieldPositionByName("Code"));
  EXPECT_EQ(index->GetIndexDef(2)->KeyLength(), 22);  // C's, on Name (20 + 1, + 1)
  EXPECT_TRUE(index->DefinitionsChanged());
  EXPECT_FALSE(index->HeaderChanged());

  // All of it comes back from the file.
  CloseAll();
  OpenAll();
  EXPECT_EQ(index->GetIndexCount(), 2);
  EXPECT_EQ(index->GetIndexDef(2)->Name(), "Renamed");
  EXPECT_EQ(index->GetRootPage(2), 31u);
  EXPECT_EQ(index->GetRootPage(31), 99u);
  EXPECT_EQ(index->GetIndexDef(3)->Name(), "");
}

TEST_F(IndexFile, HeaderCountersAndPages) {
  CreateData(DefaultFields(), 1024);
  CreateIndex();
  index->AddIndexDef(Secondary("ByCode", {"Code"}));
  // Taken after AddIndexDef, so the check depends only on what MarkHeaderChanged adds.
  const uint32_t counter = index->GetChangeCount();
  index->MarkHeaderChanged();
  EXPECT_EQ(index->GetChangeCount(), counter + 1);
  // Three pages through the cache, then the free chain.
  for (int32_t n = 1; n <= 3; ++n) {
    // Page n is asked for in order, and each request past the last page extends the file, so the
    // next page number ends at 4.
    TPage* page = nullptr;
    ASSERT_TRUE(index->GetPage(nullptr, 1, n, page));
    EXPECT_EQ(page->KeyLength(), 10u);
    page->SetKind(kLeafPage);
    // Fills the key length of 10 exactly; the bytes not listed are zero. The digit differs by
    // page, so the check after reopening can tell that page 3 came back.
    const uint8_t key[10] = {1, 'K', static_cast<uint8_t>('0' + n)};
    int32_t position = 0;
    page->InsertEntry(key, position);
    // Entries count from 1: inserting at position 0 of the empty page makes entry 1.
    page->SetEntryRecord(1, static_cast<uint32_t>(n));
    index->ReleaseBuffer(page);
  }
  EXPECT_EQ(index->GetNextPage(), 4u);
  index->SetFreeIndexPageHead(2);
  EXPECT_EQ(index->GetFreeIndexPage(), 2u);
  CloseAll();
  EXPECT_EQ(ReadFileBytes(IndexPath()).size(), 25088u + 3 * 1024);
  OpenAll();
  EXPECT_EQ(index->GetFreeIndexPage(), 2u);
  TPage* page = nullptr;
  ASSERT_TRUE(index->GetPage(nullptr, 1, 3, page));
  EXPECT_EQ(page->GetEntryRecord(1), 3u);
  EXPECT_EQ(page->GetEntry(1)[2], '3');
  index->ReleaseBuffer(page);

  // Another handle's write moves the counter; emptying keeps the
  // definitions.
  EXPECT_FALSE(index->RefreshHeader());
  // A second handle on the same file while the first stays open. Its WriteHeader moves the counter
  // on disk, which is how RefreshHeader on the first one notices the new root page.
  TIndexFile other(*engine_, &table_, *data);
  other.FileName = IndexPath();
  other.Open();
  other.SetRootPage(1, 3);
  other.WriteHeader(false);
  other.Close();
  EXPECT_TRUE(index->RefreshHeader());
  EXPECT_EQ(index->GetRootPage(1), 3u);
  index->EmptyFile();
  EXPECT_EQ(index->GetNextPage(), 1u);
  EXPECT_EQ(index->GetFreeIndexPage(), 1u);
  EXPECT_EQ(index->GetRootPage(1), 0u);
  EXPECT_EQ(index->GetChangeCount(), 0u);
  EXPECT_EQ(index->GetIndexCount(), 1);
  // After emptying, the three pages are gone from the file as well, and it is back to header and
  // definitions.
  index->WriteHeader(false);
  EXPECT_EQ(ReadFileBytes(IndexPath()).size(), 25088u);
}

TEST_F(IndexFile, OpenRefusals) {
  CreateData(DefaultFields(), 1024);
  CreateIndex();
  index->AddIndexDef(Secondary("ByCode", {"Code"}));
  CloseAll();
  const Bytes good_index = ReadFileBytes(IndexPath());
  const Bytes good_data = ReadFileBytes(DataPath());
  // Address of a byte within definition slot n; for slot 1 and the key length at 61 that is 512 +
  // 768 + 61 = 1,341.
  auto slot = [](Bytes& b, int n, size_t offset) { return &b[512 + 768 * n + offset]; };
  struct Case {
    const char* what;
    std::function<void(Bytes& data, Bytes& index)> damage;
    uint16_t code;
  };
  // Limits are tried from both sides. With 1,024-byte pages a key of 341 bytes opens and one of
  // 342 does not; pages of 16,384 bytes open and 16,385 do not. A primary slot that is entirely
  // zero is accepted, while one that has lost only its field count is refused.
  const Case cases[] = {
      {"sound", [](Bytes&, Bytes&) {}, 0},
      {"older format", [](Bytes&, Bytes& i) { i[8] = 5; }, DUVEZE_OLDVERSION},
      {"newer format", [](Bytes&, Bytes& i) { i[8] = 7; }, DUVEZE_BADSIGNATURE},
      {"31 secondary indexes", [](Bytes&, Bytes& i) { i[33] = 31; }, DUVEZE_HEADERCORRUPT},
      {"page size 512", [](Bytes& d, Bytes&) { platform::StoreLE32(&d[59], 512); }, DUVEZE_HEADERCORRUPT},
      {"page size 16,385", [](Bytes& d, Bytes&) { platform::StoreLE32(&d[59], 16385); }, DUVEZE_HEADERCORRUPT},
      {"page size 16,384", [](Bytes& d, Bytes&) { platform::StoreLE32(&d[59], 16384); }, 0},
      {"key length 0", [&](Bytes&, Bytes& i) { platform::StoreLE16(slot(i, 1, 61), 0); }, DUVEZE_HEADERCORRUPT},
      {"key length 341", [&](Bytes&, Bytes& i) { platform::StoreLE16(slot(i, 1, 61), 341); }, 0},
      {"key length 342", [&](Bytes&, Bytes& i) { platform::StoreLE16(slot(i, 1, 61), 342); }, DUVEZE_HEADERCORRUPT},
      {"no key fields", [&](Bytes&, Bytes& i) { *slot(i, 0, 130) = 0; }, DUVEZE_HEADERCORRUPT},
      {"129 key fields", [&](Bytes&, Bytes& i) { *slot(i, 1, 130) = 129; }, DUVEZE_HEADERCORRUPT},
      {"a 61-character name", [&](Bytes&, Bytes& i) { *slot(i, 1, 0) = 61; }, DUVEZE_HEADERCORRUPT},
      {"full-text slot with a long key", [&](Bytes&, Bytes& i) { platform::StoreLE16(slot(i, 31, 61), 4000); },
       DUVEZE_HEADERCORRUPT},
      {"an empty primary slot", [&](Bytes&, Bytes& i) { std::fill(slot(i, 0, 0), slot(i, 0, 768), 0); }, 0},
      {"a slot beyond the count is not read", [&](Bytes&, Bytes& i) { *slot(i, 2, 130) = 200; }, 0},
      {"short header", [](Bytes&, Bytes& i) { i.resize(100); }, DUVEZE_HEADERCORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from the undamaged bytes again, so damage does not add up over the cases.
    Bytes d = good_data;
    Bytes i = good_index;
    c.damage(d, i);
    WriteFileBytes(DataPath(), d);
    WriteFileBytes(IndexPath(), i);
    // Stands outside RaisedCode, so a bad page size has to pass the data file's own open and be
    // refused by the index. A refused index must also be left closed.
    data->Open();
    EXPECT_EQ(RaisedCode([&] { index->Open(); }), c.code);
    EXPECT_EQ(index->Opened(), c.code == 0);
    if (index->Opened()) index->Close();
    data->Close();
  }
}

// Damaged index headers and definitions open with an error or soundly, and
// then verify and repair without reading outside anything.
TEST_F(IndexFile, MutatedHeadersOpenSoundOrRaise) {
  CreateData(DefaultFields(), 1024);
  CreateIndex();
  index->AddIndexDef(Secondary("ByCode", {"Code", "Count"}));
  index->AddIndexDef(Secondary("ByName", {"Name"}));
  CloseAll();
  const Bytes good = ReadFileBytes(IndexPath());
  // The fixed seed repeats the same sequence of draws on every run.
  std::mt19937 random(17);
  int opened = 0;
  for (int round = 0; round < 300; ++round) {
    Bytes bytes = good;
    const int flips = 1 + static_cast<int>(random() % 5);
    for (int k = 0; k < flips; ++k) {
      size_t at = 0;
      // Aims at the parts in use: the first 300 header bytes, slots 0 to 2 with the primary index,
      // ByCode and ByName, or slot 31.
      switch (random() % 3) {
        case 0: at = random() % 300; break;
        case 1: at = 512 + (random() % 3) * 768 + random() % 768; break;
        default: at = 512 + 31 * 768 + random() % 768; break;
      }
      // Either replaces the whole byte or flips one bit. A replacement can equal the old value, so
      // a round may leave the file unchanged.
      bytes[at] = random() % 2 ? static_cast<uint8_t>(random()) : bytes[at] ^ static_cast<uint8_t>(1u << (random() % 8));
    }
    WriteFileBytes(IndexPath(), bytes);
    data->Open();
    try {
      index->Open();
    } catch (const EDUVEZEEngineError&) {
      EXPECT_FALSE(index->Opened());
      data->Close();
      continue;
    }
    ++opened;
    // The outcome is ignored, since a file that opens may still fail verification. After the two
    // repairs the same call stands unguarded, so an error there fails the test.
    RaisedCode([&] { index->VerifyHeader(); });
    index->RepairHeader(nullptr, true);
    index->RepairHeader(nullptr, false);
    index->VerifyHeader();  // a fixed index file verifies
    index->Close();
    data->Close();
  }
  // If every round were refused, verify and repair would not have run at all.
  EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace engine
