// Optimise, copy and alter against a model of the table taken before:
// rows (every field's stored bytes), RecordIDs, RecordHash digests, BLOB
// contents and full-text keys; and the swap of the rebuilt table under
// failing file operations and dying processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/record.h"
#include "platform/testing/child_process.h"
#include "platform/testing/fault_file_system.h"

namespace engine::testing {
namespace {

namespace fs = std::filesystem;

// Positions of the fields in MixDefinition that the tests address by name. They have to follow its
// order, in which Notes is the tenth field.
constexpr uint16_t kMixKey = 1;
constexpr uint16_t kMixName = 2;
constexpr uint16_t kMixPrice = 3;
constexpr uint16_t kMixNotes = 10;

// The same list feeds the random texts and the searches in TextKeysOf, so each word put into a
// note is also looked for.
const std::vector<std::string> kRebuildWords = {"amber", "birch", "cedar", "delta", "ember", "fjord",
                                              "grove", "heron", "inlet", "juniper", "kestrel", "lumen"};

// Key, Name, Price, Born (date), Flag, Small, Big, Stamp, Clock, Notes
// (memo), Raw (bytes 8), Word (unsigned 16): every stored kind of field.
TTableDefinition MixDefinition() {
  TTableDefinition definition;
  definition.Fields = {Field("Key", 6),   Field("Name", 1, 20), Field("Price", 7),  Field("Born", 2),
                       Field("Flag", 4),  Field("Small", 5),    Field("Big", 18),   Field("Stamp", 11),
                       Field("Clock", 10), Field("Notes", 3, 0, 22), Field("Raw", 9, 8), Field("Word", 12)};
  for (size_t i = 0; i < definition.Fields.size(); ++i) definition.Fields[i].SetNumber(static_cast<uint16_t>(i + 1));
  definition.Indexes.Places[kPrimaryIndex].SetFieldNumber(0, kMixKey);
  definition.Indexes.Places[kPrimaryIndex].SetUnique(true);
  definition.Indexes.Places[1].SetName("ByName");
  definition.Indexes.Places[1].SetFieldNumber(0, kMixName);
  definition.Indexes.Places[1].SetCaseInsensitive(true);
  definition.Indexes.Places[2].SetName("ByPrice");
  definition.Indexes.Places[2].SetFieldNumber(0, kMixPrice);
  // The index over Price runs downwards, which keeps its order apart from the ascending key order
  // in the tests that rebuild or copy by it.
  definition.Indexes.Places[2].SetFieldDescending(0, true);
  definition.Indexes.Places[2].SetDescending(true);
  definition.Indexes.SecondaryCount = 2;
  definition.Indexes.Places[kTextIndex].SetFieldNumber(0, kMixName);
  definition.Indexes.Places[kTextIndex].SetFieldNumber(1, kMixNotes);
  // Small blocks make the longer notes span several of them: 59 words of at least 6 bytes with
  // their blank are 354 bytes, nearly three times the block size.
  definition.BlobBlockSize = 128;
  return definition;
}

// Draws with a plain remainder, because mt19937 gives the same numbers in any standard library
// while its distributions need not. A count of 0 returns an empty text, which MakeMix treats as a
// NULL note.
std::string RandomWords(std::mt19937& random, size_t count) {
  std::string text;
  for (size_t n = 0; n < count; ++n) text += kRebuildWords[random() % kRebuildWords.size()] + " ";
  return text;
}

// What a table holds, by RecordID.
struct RebuildRow {
  // One entry per field in field order. A memo only records here whether it is NULL; its contents
  // go into blob.
  std::vector<std::string> fields;  // "-" for NULL, else the value's bytes
  std::string blob;
  std::string hash;
  bool operator==(const RebuildRow&) const = default;
};
using RebuildImage = std::map<uint32_t, RebuildRow>;
using RebuildText = std::map<std::string, std::set<uint32_t>>;

// Opens the table shared unless told otherwise. The table is released when the returned cursor is
// destroyed, and the tests scope or reset it before an exclusive operation.
std::unique_ptr<TDataCursor> OpenNamed(TDataDirectory& directory, const std::string& name, bool exclusive = false) {
  auto cursor = std::make_unique<TDataCursor>(directory, false);
  cursor->SetTableName(name);
  cursor->Exclusive = exclusive;
  cursor->OpenCursor(false);
  return cursor;
}

// Fields 1..count of every record in the cursor's order; `order` takes the
// RecordIDs in that order.
RebuildImage ImageOf(TDataCursor& cursor, uint16_t count, std::vector<uint32_t>* order = nullptr) {
  RebuildImage image;
  std::vector<uint8_t> record(cursor.RecordSize());
  std::vector<uint8_t> value(70000);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    RebuildRow row;
    for (uint16_t field = 1; field <= count; ++field) {
      const TFieldDefinition& definition = cursor.GetFieldDesc(field).Definition;
      bool null = true;
      // A memo is opened, measured, read and freed inside the loop, so no open BLOB is left on the
      // buffer when the next record is read into it.
      if (definition.DataType() == 3) {
        cursor.OpenBlob(field, record.data(), false, 0, false);
        std::string blob(cursor.GetBlobSize(field, record.data()), '\0');
        cursor.GetBlob(field, record.data(), 0, static_cast<uint32_t>(blob.size()), blob.data());
        cursor.FreeBlob(field, record.data(), false);
        row.blob = blob;
        // Called without a target, this only fetches the NULL flag, so that a NULL memo and an
        // empty one can be told apart.
        cursor.GetFieldData(field, record.data(), null, nullptr);
        row.fields.push_back(null ? "-" : "blob");
        continue;
      }
      // Only the field's bytes are compared, so only they are cleared.
      std::fill_n(value.begin(), definition.PhysicalSize(), 0);
      // Cutting the string at PhysicalSize compares the stored bytes whole, including those behind
      // the end of a short text.
      cursor.GetFieldData(field, record.data(), null, value.data());
      row.fields.push_back(null ? "-" : std::string(value.begin(), value.begin() + definition.PhysicalSize()));
    }
    uint8_t hash[16];
    TDataCursor::GetRecordHash(record.data(), hash);
    row.hash.assign(reinterpret_cast<const char*>(hash), 16);
    const uint32_t id = TDataCursor::GetRecordID(record.data());
    if (order) order->push_back(id);
    // Keyed by RecordID, the image does not depend on the walk's order. That order is kept
    // separately in the optional list.
    image[id] = row;
  }
  return image;
}

// For every word of the vocabulary, the RecordIDs whose `field` holds it
// by the full-text index.
RebuildText TextKeysOf(TDataCursor& cursor, uint16_t field, const std::string& name) {
  RebuildText image;
  for (const std::string& word : kRebuildWords) {
    TRecordsBitmap bitmap;
    cursor.TextSearchRecords(field, word, name, bitmap);
    // Bits stand for record numbers, counted from 1, and a rebuild may give a record another
    // number. Each hit is therefore turned into its RecordID, which lets results from before and
    // after be compared.
    for (int32_t n = 1; n <= bitmap.Size(); ++n) {
      if (!bitmap.GetBit(n)) continue;
      TRecord* record = nullptr;
      // The buffer fetched here is handed back a few lines below, once for each hit.
      EXPECT_TRUE(cursor.GetRecordBuffer(n, false, 0, false, record));
      // The entry comes into being with its first hit, so words found nowhere are absent and an
      // empty map means that no search found anything.
      image[word].insert(TDataCursor::GetRecordID(record->Data()));
      cursor.ReleaseRecordBuffer(record);
    }
  }
  return image;
}

// A missing file reads as an empty string. A test that expects the text earlier in a backup file
// thus also notices that the file has gone.
std::string ContentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fixture for whole-table operations on the table of MixDefinition. MakeMix fills a table, Take
// records what it holds, the operation runs under an exclusive cursor, and a second Take is
// compared with the first. SaveFiles and PutFiles reset the files between runs that are meant to
// fail.
class TableRebuild : public TableTest {
 protected:
  void SetUp() override {
    session_ = &engine_->AddSession();
    directory_ = &Open(*session_);
  }

  // The table's three files as they are now, and putting them back (every
  // other file but the lock file removed).
  std::map<std::string, std::string> SaveFiles(const std::string& name) {
    std::map<std::string, std::string> files;
    for (const char* extension : {".dat", ".idx", ".blb"}) files[name + extension] = ContentsOf(PathOf(name + extension));
    return files;
  }
  // Rewrites files behind the engine's back, so no cursor may have the table open at that moment.
  // Removing the others also clears backups and temporary files of the run before.
  void PutFiles(const std::map<std::string, std::string>& files) {
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename() != "duveze.lck" && entry.is_regular_file()) fs::remove(entry.path());
    }
    for (const auto& [file, bytes] : files) std::ofstream(PathOf(file), std::ios::binary) << bytes;
  }

  // `rows` random records of every field kind, then every fifth deleted
  // (holes for optimise to close).
  void MakeMix(const std::string& name, int rows, uint32_t seed) {
    TTableDefinition definition = MixDefinition();
    {
      // The maker lives in its own block, so its exclusive access has ended when the filling
      // cursor opens the table.
      auto maker = std::make_unique<TDataCursor>(*directory_, false);
      maker->SetTableName(name);
      maker->Exclusive = true;
      maker->CreateTable(definition, false);
    }
    std::mt19937 random(seed);
    auto cursor = OpenNamed(*directory_, name);
    std::vector<uint8_t> record(cursor->RecordSize());
    for (int n = 0; n < rows; ++n) {
      cursor->InitNewRecord(record.data());
      // Keys run 1, 4, 7 and so on, which keeps them unique for the primary index; with 40 rows
      // the last is 118.
      const int32_t key = n * 3 + 1;
      cursor->SetFieldData(kMixKey, record.data(), &key, false);
      for (uint16_t field = 2; field <= 12; ++field) {
        // One field in five is left NULL. The table depends on each draw in sequence, so an added
        // or removed call of random() changes all the data that follows for the same seed.
        if (random() % 5 == 0) continue;  // NULL
        uint8_t bytes[16] = {};
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        std::string text;
        switch (field) {
          case kMixName:
            text = kRebuildWords[random() % kRebuildWords.size()] + std::to_string(random() % 50);
            cursor->SetFieldData(field, record.data(), text.c_str(), false);
            break;
          case kMixPrice: {
            const double price = static_cast<double>(random() % 100000) / 100.0;
            cursor->SetFieldData(field, record.data(), &price, false);
            break;
          }
          case 4: case 9: {  // date, time
            const int32_t value = static_cast<int32_t>(random() % 80000000);
            cursor->SetFieldData(field, record.data(), &value, false);
            break;
          }
          case 5: {
            const uint16_t flag = random() % 2;
            cursor->SetFieldData(field, record.data(), &flag, false);
            break;
          }
          case 8: {
            const double stamp = static_cast<double>(random() % 1000000) * 1000.0;
            cursor->SetFieldData(field, record.data(), &stamp, false);
            break;
          }
          case kMixNotes: {
            const std::string notes = RandomWords(random, random() % 60);
            // Leaving the memo unopened keeps it NULL.
            if (notes.empty()) break;
            cursor->OpenBlob(field, record.data(), false, kBlobOpenWrite, false);
            cursor->PutBlob(field, record.data(), 0, static_cast<uint32_t>(notes.size()), notes.data());
            break;
          }
          default:
            // Reached by Small, Big, Raw and Word, for which any bytes will do as a value.
            cursor->SetFieldData(field, record.data(), bytes, false);
        }
      }
      cursor->AppendRecord(record.data());
    }
    cursor->SetToBegin();
    int n = 0;
    while (cursor->GetNextRecord(record.data()) == 0) {
      // Takes the third, eighth, thirteenth record and so on in the walk: of 60 records 12 go and
      // 48 stay. The deleted places remain in the file as holes until a rebuild.
      if (n++ % 5 == 2) cursor->DeleteRecord(record.data());
    }
  }

  // Two searches are kept apart, one for the memo and one for the Name field, because the text
  // index covers both.
  struct Model {
    RebuildImage rows;
    RebuildText text;
    RebuildText names;
  };
  // The cursor is local, so the table is free again on return and an exclusive operation can
  // follow directly.
  Model Take(const std::string& name, uint16_t fields = 12) {
    auto cursor = OpenNamed(*directory_, name);
    Model model;
    model.rows = ImageOf(*cursor, fields);
    model.text = TextKeysOf(*cursor, kMixNotes, "Notes");
    model.names = TextKeysOf(*cursor, kMixName, "Name");
    return model;
  }

  // The cursor is never opened by the caller; OptimizeTable finds the table by its name. The index
  // named here decides the order in which the records are stored, and an empty name stands for the
  // primary index.
  void Optimise(const std::string& name, const std::string& index, bool no_backup) {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName(name);
    cursor.Exclusive = true;
    cursor.OptimizeTable(index, no_backup);
  }

  void Alter(const std::string& name, TTableDefinition definition, bool no_backup = false) {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName(name);
    cursor.Exclusive = true;
    cursor.AlterTable(std::move(definition), no_backup);
  }

  // Gives tests the stored definition as a starting point, so an alter differs from the table just
  // in what the test changes.
  TTableDefinition DefinitionOf(const std::string& name) {
    auto cursor = OpenNamed(*directory_, name, true);
    return cursor->CurrentTableDefinition();
  }

  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
};

TEST_F(TableRebuild, OptimiseKeepsRowsIdsDigestsBlobsAndTextKeysInTheChosenOrder) {
  struct Case {
    std::string index;
    bool no_backup;
  };
  // The third case writes byname for the index ByName, so the lookup has to ignore letter case.
  for (const Case& c : {Case{"", false}, Case{"ByPrice", true}, Case{"byname", false}}) {
    SCOPED_TRACE(c.index);
    MakeMix("Mix", 60, 7);
    const Model before = Take("Mix");
    std::vector<uint32_t> index_order;
    uint32_t last_id = 0;
    {
      auto cursor = OpenNamed(*directory_, "Mix");
      cursor->SetIndexName(c.index);
      // The walk by the chosen index is recorded before the rebuild and later compared with the
      // natural order of the new table.
      ImageOf(*cursor, 12, &index_order);
      last_id = cursor->Table()->GetLastRecordID();
      // Makes sure that the deletions really left holes, since the later check for equal counts
      // would otherwise show nothing.
      EXPECT_GT(cursor->GetPhysicalRecordCount(), cursor->GetTableRecordCount());
    }
    Optimise("Mix", c.index, c.no_backup);
    const Model after = Take("Mix");
    EXPECT_EQ(after.rows, before.rows);
    EXPECT_EQ(after.text, before.text);
    EXPECT_EQ(after.names, before.names);
    EXPECT_FALSE(before.text.empty());
    auto cursor = OpenNamed(*directory_, "Mix");
    // Stored in the index's order, without holes.
    std::vector<uint32_t> physical;
    cursor->SetIndexNumber(kNaturalOrder);
    ImageOf(*cursor, 12, &physical);
    EXPECT_EQ(physical, index_order);
    EXPECT_EQ(cursor->GetPhysicalRecordCount(), cursor->GetTableRecordCount());
    // Numbering continues where the source stopped.
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->InitNewRecord(record.data());
    const int32_t key = 100000;
    cursor->SetFieldData(kMixKey, record.data(), &key, false);
    cursor->AppendRecord(record.data());
    // Deleted records do not free their IDs: the next one continues from the last ID given before
    // the rebuild, even if that record is gone.
    EXPECT_EQ(cursor->Table()->GetLastRecordID(), last_id + 1);
    cursor.reset();
    EXPECT_EQ(fs::exists(PathOf("Mix.dbk")), !c.no_backup);
    EXPECT_EQ(fs::exists(PathOf("Mix.ibk")), !c.no_backup);
    // Only the table, its backup and the lock file remain.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path())) files += entry.is_regular_file() ? 1 : 0;
    // Four files are the data, index and BLOB files and the lock file; with a backup its three
    // files bring the number to 7.
    EXPECT_EQ(files, c.no_backup ? 4u : 7u);
    directory_->DeleteTable("Mix");
    // Backups are removed by hand so that the next case counts its files from a clean start.
    // fs::remove just returns false where a file does not exist.
    for (const char* file : {"Mix.dbk", "Mix.ibk", "Mix.bbk"}) fs::remove(PathOf(file));
  }
}

TEST_F(TableRebuild, CopyWritesWhatTheCursorSees) {
  MakeMix("Mix", 40, 11);
  const Model before = Take("Mix");
  fs::create_directory(PathOf("other"));
  const std::string other = PathOf("other") + "/";
  {
    auto cursor = OpenNamed(*directory_, "Mix");
    // An empty directory means the source's own. The last argument decides whether the indexes
    // come along: with true the copy has its two secondary indexes, with false it has none and a
    // default primary index.
    cursor->CopyTable(other, "Copy", true);
    cursor->CopyTable("", "Twin", true);
    cursor->CopyTable("", "Twin", true);  // over an existing copy
    // The filter and the chosen index are set after the full copies, so they affect the table Some
    // alone.
    TFilter* filter = cursor->AddFilter(0, "Key < 40", false, false, true, false, nullptr, false, nullptr);
    cursor->ActivateFilter(filter);
    cursor->SetIndexName("ByPrice");
    cursor->CopyTable("", "Some", false);
  }
  TDataDirectory& copies = session_->OpenDirectory("", other, false, false, false);
  {
    auto copy = OpenNamed(copies, "Copy");
    EXPECT_EQ(ImageOf(*copy, 12), before.rows);
    EXPECT_EQ(TextKeysOf(*copy, kMixNotes, "Notes"), before.text);
    EXPECT_EQ(copy->GetIndexCount(), 2);
  }
  EXPECT_EQ(Take("Twin").rows, before.rows);
  auto some = OpenNamed(*directory_, "Some");
  EXPECT_EQ(some->GetIndexCount(), 0);
  EXPECT_TRUE(some->IsDefaultPrimaryIndex());
  std::vector<uint32_t> order;
  some->SetIndexNumber(kNaturalOrder);
  const RebuildImage rows = ImageOf(*some, 12, &order);
  RebuildImage expected;
  for (const auto& [id, row] : before.rows) {
    // The first field's stored bytes are the key itself, so the filter can be repeated on the
    // model: of the keys 1, 4, 7 up to 118 the ones up to 37 pass.
    int32_t key = 0;
    std::memcpy(&key, row.fields[0].data(), 4);
    if (key < 40) expected[id] = row;
  }
  EXPECT_EQ(rows, expected);
  EXPECT_FALSE(expected.empty());
  // Natural order of the copy: the source's ByPrice order.
  std::vector<uint32_t> by_price;
  {
    auto source = OpenNamed(*directory_, "Mix");
    source->SetIndexName("ByPrice");
    // Walks the source without a filter and keeps the IDs that passed. Because a copy preserves
    // RecordIDs, this list can be compared directly with the natural order of Some.
    for (uint32_t id : [&] { std::vector<uint32_t> o; ImageOf(*source, 12, &o); return o; }()) {
      if (expected.count(id)) by_price.push_back(id);
    }
  }
  EXPECT_EQ(order, by_price);
}

// One row per alter: what the definition becomes, how the data-lost hook
// answers, and what follows.
struct LossAnswers {
  // With mode 0 the hook is not installed at all, so the engine has nobody to ask and decides by
  // itself.
  int mode = 0;  // 0 no hook, 1 Continue, 2 Continue + StopAsking, 3 stop
  std::vector<std::pair<TDataLossCause, std::string>> asked;
  // Static, because the engine calls a plain function with a data pointer, which is turned back
  // into the object here. Each question is logged before it is answered, so the order and number
  // of questions can be checked.
  static void Hook(void* data, TDataLossCause cause, const std::string& text, bool& go_on, bool& stop_asking) {
    auto* self = static_cast<LossAnswers*>(data);
    self->asked.emplace_back(cause, text);
    go_on = self->mode != 3;
    stop_asking = self->mode == 2;
  }
};

// Fixture with a small table T whose rows can be written out in full as expected texts. MakeT
// creates without overwriting, so a test that wants a fresh T deletes the old one first.
class AlterCases : public CursorTest {
 protected:
  // Key integer, Text string 10, Notes memo; keys 1..6 with texts "1",
  // "22", "x3", "4", "", "66" (empty: NULL).
  void SetUp() override {
    directory_ = &Open(engine_->AddSession());
    MakeT();
  }

  void MakeT() {
    TTableDefinition definition;
    definition.Fields = {Field("Key", 6), Field("Text", 1, 10), Field("Notes", 3, 0, 22)};
    for (size_t i = 0; i < 3; ++i) definition.Fields[i].SetNumber(static_cast<uint16_t>(i + 1));
    definition.Indexes.Places[kPrimaryIndex].SetFieldNumber(0, 1);
    definition.Indexes.Places[kPrimaryIndex].SetUnique(true);
    // The text index starts without fields; a test that wants one adds the field by an alter.
    definition.Indexes.Places[kTextIndex] = TIndexDefinition::TextIndex();
    auto maker = std::make_unique<TDataCursor>(*directory_, false);
    maker->SetTableName("T");
    maker->Exclusive = true;
    maker->CreateTable(definition, false);
    auto cursor = OpenNamed(*directory_, "T");
    const char* texts[] = {"1", "22", "x3", "4", "", "66"};
    std::vector<uint8_t> record(cursor->RecordSize());
    for (int32_t key = 1; key <= 6; ++key) {
      cursor->InitNewRecord(record.data());
      cursor->SetFieldData(1, record.data(), &key, false);
      cursor->SetFieldData(2, record.data(), texts[key - 1], false);
      const std::string notes = "note " + std::to_string(key);
      cursor->OpenBlob(3, record.data(), false, kBlobOpenWrite, false);
      cursor->PutBlob(3, record.data(), 0, static_cast<uint32_t>(notes.size()), notes.data());
      cursor->AppendRecord(record.data());
    }
  }

  // Every row as "key:field2:field3..." texts, by RecordID.
  std::map<uint32_t, std::string> Rows() {
    // Builds the rows from whatever fields the table has at the time, so it serves before and
    // after an alter. With the original fields the first row reads 1:1:note 1, and the fifth
    // 5:-:note 5 because its text is NULL.
    auto cursor = OpenNamed(*directory_, "T");
    std::map<uint32_t, std::string> rows;
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      std::string row;
      for (uint16_t field = 1; field <= cursor->FieldCount(); ++field) {
        const TFieldDefinition& definition = cursor->GetFieldDesc(field).Definition;
        bool null = true;
        if (field > 1) row += ":";
        if (definition.DataType() == 3) {
          cursor->OpenBlob(field, record.data(), false, 0, false);
          std::string blob(cursor->GetBlobSize(field, record.data()), '\0');
          cursor->GetBlob(field, record.data(), 0, static_cast<uint32_t>(blob.size()), blob.data());
          cursor->FreeBlob(field, record.data(), false);
          row += blob;
          continue;
        }
        char value[64] = {};
        cursor->GetFieldData(field, record.data(), null, value);
        if (null) {
          row += "-";
        } else if (definition.DataType() == 1) {
          row += value;
        } else {
          // What is neither memo nor string is an integer in these tests, so four bytes are copied
          // out.
          int32_t number = 0;
          std::memcpy(&number, value, 4);
          row += std::to_string(number);
        }
      }
      // After an alter the fields are numbered by position again, so the last field's number
      // equals the field count.
      EXPECT_EQ(cursor->GetFieldDesc(static_cast<uint16_t>(cursor->FieldCount())).Definition.Number(),
                cursor->FieldCount());
      rows[TDataCursor::GetRecordID(record.data())] = row;
    }
    return rows;
  }

  TTableDefinition Current() {
    auto cursor = OpenNamed(*directory_, "T", true);
    return cursor->CurrentTableDefinition();
  }

  void Alter(const std::string& name, TTableDefinition definition, bool no_backup = false) {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName(name);
    cursor.Exclusive = true;
    cursor.AlterTable(std::move(definition), no_backup);
  }
};

TEST_F(AlterCases, ConversionsAndDataLostAnswers) {
  using Change = void (*)(TTableDefinition&);
  // Text becomes an integer: "x3" cannot be converted.
  const Change to_integer = [](TTableDefinition& d) {
    // The replacement field has to carry the number 2, since that is how the alter connects it
    // with the old Text and converts its values.
    d.Fields[1] = Field("Text", 6);
    d.Fields[1].SetNumber(2);
  };
  // Text dropped.
  const Change drop = [](TTableDefinition& d) { d.Fields.erase(d.Fields.begin() + 1); };
  // Key at most 4: keys 5 and 6 fail the check.
  const Change cap = [](TTableDefinition& d) { d.Fields[0].SetMaxText("4"); };
  // Text renamed and moved after Notes: matched by number, not name.
  const Change move = [](TTableDefinition& d) {
    std::swap(d.Fields[1], d.Fields[2]);
    d.Fields[2].SetName("Label");
  };
  // Expected tables for the changes. In the converted one row 3 becomes NULL because x3 is no
  // number, and row 5 was NULL before; in the capped one rows 5 and 6 are missing.
  const std::map<uint32_t, std::string> original = Rows();
  const std::map<uint32_t, std::string> as_integers = {{1, "1:1:note 1"}, {2, "2:22:note 2"}, {3, "3:-:note 3"},
                                                       {4, "4:4:note 4"}, {5, "5:-:note 5"}, {6, "6:66:note 6"}};
  const std::map<uint32_t, std::string> dropped = {{1, "1:note 1"}, {2, "2:note 2"}, {3, "3:note 3"},
                                                   {4, "4:note 4"}, {5, "5:note 5"}, {6, "6:note 6"}};
  std::map<uint32_t, std::string> capped = original;
  capped.erase(5);
  capped.erase(6);
  const std::map<uint32_t, std::string> moved = {{1, "1:note 1:1"}, {2, "2:note 2:22"}, {3, "3:note 3:x3"},
                                                 {4, "4:note 4:4"}, {5, "5:note 5:-"}, {6, "6:note 6:66"}};
  struct Case {
    const char* name;
    Change change;
    int mode;
    TEngineErrorCode raised;
    std::vector<TDataLossCause> asked;
    const std::map<uint32_t, std::string>* rows;
  };
  // Without a hook a failed conversion or check raises, while dropping a field goes through
  // silently. With a hook nothing is raised: stopping leaves the table as it was. Dropping asks
  // once per row, six times, including row 5 whose text is NULL, whereas stop asking cuts this to
  // one question. The conversion asks once, for x3.
  const std::vector<Case> cases = {
      {"convert, no hook", to_integer, 0, DUVEZE_INVALIDFLDTYPE, {}, &original},
      {"convert, continue", to_integer, 1, 0, {dlFieldConversion}, &as_integers},
      {"convert, stop", to_integer, 3, 0, {dlFieldConversion}, &original},
      {"drop, no hook", drop, 0, 0, {}, &dropped},
      {"drop, continue", drop, 1, 0, std::vector<TDataLossCause>(6, dlFieldDeletion), &dropped},
      {"drop, stop asking", drop, 2, 0, {dlFieldDeletion}, &dropped},
      {"drop, stop", drop, 3, 0, {dlFieldDeletion}, &original},
      {"cap, no hook", cap, 0, DUVEZE_MAXVALERR, {}, &original},
      {"cap, continue", cap, 1, 0, {dlValidityCheckFail, dlValidityCheckFail}, &capped},
      {"cap, stop asking", cap, 2, 0, {dlValidityCheckFail}, &capped},
      {"cap, stop", cap, 3, 0, {dlValidityCheckFail}, &original},
      {"move and rename", move, 0, 0, {}, &moved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTableDefinition definition = Current();
    c.change(definition);
    LossAnswers answers;
    answers.mode = c.mode;
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName("T");
    cursor.Exclusive = true;
    // The hook fields are left untouched in mode 0, which is what makes these the cases without a
    // hook.
    if (c.mode != 0) {
      cursor.Hooks.DataLost.Routine = &LossAnswers::Hook;
      cursor.Hooks.DataLost.Data = &answers;
    }
    TEngineErrorCode raised = 0;
    try {
      cursor.AlterTable(definition, true);
    } catch (const EDUVEZEEngineError& error) {
      raised = error.ErrorCode;
    }
    EXPECT_EQ(raised, c.raised);
    std::vector<TDataLossCause> asked;
    for (const auto& [cause, text] : answers.asked) {
      asked.push_back(cause);
      // The hook is told the name of the field concerned: Key for the failed check, Text for
      // conversion and deletion.
      EXPECT_EQ(text, cause == dlValidityCheckFail ? "Key" : "Text");
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(Rows(), *c.rows);
    // Nothing left beside the table (no work table, no backup asked).
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path())) files += entry.is_regular_file() ? 1 : 0;
    // The alter ran without a backup, so just the three files of T and the lock file may exist,
    // whether it finished, stopped or raised.
    EXPECT_EQ(files, 4u);
    // The changed table is thrown away, so each case alters the same original.
    directory_->DeleteTable("T");
    MakeT();
  }
}

TEST_F(AlterCases, ChangesWithoutRebuildAreStoredAndIndexChangesLeaveTheRecords) {
  const std::map<uint32_t, std::string> original = Rows();
  // Names, descriptions, versions: the records stay, the names change.
  TTableDefinition definition = Current();
  definition.Fields[1].SetName("Label");
  definition.Description = "renamed";
  definition.UserMajorVersion = 3;
  definition.LastAutoInc = 0xFFFFFFFFu;
  Alter("T", definition);
  {
    auto cursor = OpenNamed(*directory_, "T");
    EXPECT_EQ(cursor->GetFieldDesc(2).Definition.Name(), "Label");
    EXPECT_EQ(cursor->GetTableDescription(), "renamed");
    EXPECT_EQ(cursor->GetUserMajorVersion(), 3);
  }
  // A backup was not declined, yet none appears, which shows that the table was changed in place.
  // The rebuild in the test that adds a column does leave one.
  EXPECT_FALSE(fs::exists(PathOf("T.dbk")));
  // A secondary index and a text index over the memo: only the index file.
  definition = Current();
  definition.Indexes.Places[1].SetName("ByLabel");
  definition.Indexes.Places[1].SetFieldNumber(0, 2);
  definition.Indexes.SecondaryCount = 1;
  definition.Indexes.Places[kTextIndex].SetFieldNumber(0, 3);
  Alter("T", definition);
  EXPECT_EQ(Rows(), original);
  EXPECT_FALSE(fs::exists(PathOf("T.dbk")));
  EXPECT_FALSE(fs::exists(PathOf("T.ibk")));
  auto cursor = OpenNamed(*directory_, "T");
  cursor->SetIndexName("ByLabel");
  std::vector<std::string> labels;
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) labels.push_back(NameOf(*cursor, record));
  // The new index orders the labels as strings, so 22 comes before 4, and the NULL label comes
  // first.
  EXPECT_EQ(labels, (std::vector<std::string>{"", "1", "22", "4", "66", "x3"}));
  TRecordsBitmap found;
  cursor->TextSearchRecords(3, "note", "Notes", found);
  EXPECT_EQ(found.CountSet(), 6);
}

// An alter that only renames secondary indexes keeps their keys and stores
// the new names: they are what a reopened table reports and selects by.
TEST_F(AlterCases, RenamedIndexesAreStoredAndKeepTheirOrder) {
  const std::map<uint32_t, std::string> original = Rows();
  TTableDefinition definition = Current();
  definition.Indexes.Places[1].SetName("ByText");
  definition.Indexes.Places[1].SetFieldNumber(0, 2);
  definition.Indexes.Places[2].SetName("ByKey");
  definition.Indexes.Places[2].SetFieldNumber(0, 1);
  definition.Indexes.SecondaryCount = 2;
  Alter("T", definition);
  struct Case {
    const char* text_index;  // slot 1, over Text
    const char* key_index;   // slot 2, over Key
  };
  // Each case starts from the names left by the one before. The first renames one index, the
  // second the other. The third exchanges Labels and Keys, so each new name is still held by the
  // other index, and the last changes nothing but letter case.
  for (const Case& c : {Case{"Labels", "ByKey"}, Case{"Labels", "Keys"}, Case{"Keys", "Labels"},
                        Case{"KEYS", "Labels"}}) {
    SCOPED_TRACE(std::string(c.text_index) + "/" + c.key_index);
    definition = Current();
    definition.Indexes.Places[1].SetName(c.text_index);
    definition.Indexes.Places[2].SetName(c.key_index);
    Alter("T", definition);
    const TTableDefinition stored = Current();
    ASSERT_EQ(stored.Indexes.SecondaryCount, 2);
    EXPECT_EQ(stored.Indexes.Places[1].Name(), c.text_index);
    // The field numbers show that the names moved and the indexes did not: slot 1 stays over Text
    // and slot 2 over Key.
    EXPECT_EQ(stored.Indexes.Places[1].FieldNumber(0), 2);
    EXPECT_EQ(stored.Indexes.Places[2].Name(), c.key_index);
    EXPECT_EQ(stored.Indexes.Places[2].FieldNumber(0), 1);
    EXPECT_EQ(Rows(), original);
    auto cursor = OpenNamed(*directory_, "T");
    cursor->SetIndexName(c.text_index);
    std::vector<std::string> labels;
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) labels.push_back(NameOf(*cursor, record));
    EXPECT_EQ(labels, (std::vector<std::string>{"", "1", "22", "4", "66", "x3"}));
  }
}

TEST_F(TableRebuild, AlterAddingAColumnKeepsRowsAndIdsAndRenumbers) {
  MakeMix("Mix", 50, 3);
  const Model before = Take("Mix");
  TTableDefinition definition = DefinitionOf("Mix");
  // A new field in the middle, numbered beyond the old ones.
  TFieldDefinition extra = Field("Extra", 6);
  // No old field has the number 99, so the alter has to take this one as new. In the stored table
  // it is renumbered to its position, 4.
  extra.SetNumber(99);
  definition.Fields.insert(definition.Fields.begin() + 3, extra);
  Alter("Mix", definition);
  EXPECT_TRUE(fs::exists(PathOf("Mix.dbk")));
  auto cursor = OpenNamed(*directory_, "Mix");
  ASSERT_EQ(cursor->FieldCount(), 13);
  RebuildImage after = ImageOf(*cursor, 13);
  // The inserted column pushes Notes from position 10 to 11.
  EXPECT_EQ(TextKeysOf(*cursor, kMixNotes + 1, "Notes"), before.text);
  ASSERT_EQ(after.size(), before.rows.size());
  for (auto& [id, row] : after) {
    ASSERT_TRUE(before.rows.count(id)) << id;
    EXPECT_EQ(row.fields[3], "-");
    // With the new NULL column taken out, the remaining entries line up with the old ones. Fields
    // and BLOB are compared one by one, not the whole row, because that would include the digest.
    row.fields.erase(row.fields.begin() + 3);
    EXPECT_EQ(row.fields, before.rows.at(id).fields);
    EXPECT_EQ(row.blob, before.rows.at(id).blob);
  }
  for (uint16_t n = 1; n <= 13; ++n) EXPECT_EQ(cursor->GetFieldDesc(n).Definition.Number(), n);
  cursor->SetIndexName("ByPrice");
  std::vector<uint32_t> order;
  ImageOf(*cursor, 13, &order);
  EXPECT_EQ(order.size(), before.rows.size());
}

// What one run of an operation with the `at`-th file step (write, flush,
// folder sync, rename, move or delete) failing did.
struct Outcome {
  // The two flags are independent: a step can fail without the operation raising, when the engine
  // can do without it.
  bool raised = false;  // the operation raised the engine's error
  bool fired = false;   // the run reached step `at` (else it had fewer)
};
// Runs the operation once with exactly one file step failing. Callers raise the step number from 1
// until fired stays false, which means that the operation has fewer steps than that. Errors of
// another type than the engine's pass through and fail the test.
template <typename TOperation>
Outcome FailAt(int at, TOperation operation) {
  Outcome outcome;
  platform::testing::FaultFileSystem failing;
  failing.Arm(platform::testing::Fault::Nth(platform::testing::kFileSteps, at));
  try {
    operation();
  } catch (const EDUVEZEEngineError&) {
    outcome.raised = true;
  }
  failing.Disarm();
  outcome.fired = failing.Fired();
  return outcome;
}

// Tries optimise, an alter that rebuilds and an alter of the indexes, failing each file step in
// turn. A run that raised must have changed nothing and must succeed when repeated; a run that did
// not raise must have finished its work.
TEST_F(TableRebuild, FailureAtAnyStepLeavesTheTableAndARetrySucceeds) {
  MakeMix("Mix", 20, 5);
  const Model model = Take("Mix");
  const auto pristine = SaveFiles("Mix");
  TTableDefinition widened = DefinitionOf("Mix");
  TFieldDefinition extra = Field("Extra", 6);
  extra.SetNumber(77);
  widened.Fields.push_back(extra);
  // The index-only change: one more secondary index.
  TTableDefinition indexed = DefinitionOf("Mix");
  // The third secondary index goes over field 7, Big, and the count rises from 2 to 3 with it.
  indexed.Indexes.Places[3].SetName("ByBig");
  indexed.Indexes.Places[3].SetFieldNumber(0, 7);
  indexed.Indexes.SecondaryCount = 3;
  enum Kind { kOptimise, kAlter, kIndex };
  const std::string index_file = ContentsOf(PathOf("Mix.idx"));
  for (const Kind kind : {kOptimise, kAlter, kIndex}) {
    for (const bool no_backup : {false, true}) {
      const bool alter = kind == kAlter;
      // The index-only change makes no backup, so the run with the option set would only repeat
      // the other.
      if (kind == kIndex && no_backup) continue;
      SCOPED_TRACE(std::string(kind == kIndex ? "index" : alter ? "alter" : "optimise") +
                   (no_backup ? ", no backup" : ""));
      int failures = 0;
      for (int k = 1;; ++k) {
        SCOPED_TRACE(k);
        // Restores the three files for each step, since the run before has usually changed the
        // table.
        PutFiles(pristine);
        // An earlier backup that NOBACKUP must leave alone.
        std::ofstream(PathOf("Mix.dbk")) << "earlier";
        const auto [raised, fired] = FailAt(k, [&] {
          if (kind == kIndex) {
            Alter("Mix", indexed, no_backup);
          } else if (alter) {
            Alter("Mix", widened, no_backup);
          } else {
            Optimise("Mix", "ByPrice", no_backup);
          }
        });
        // The failing step lay beyond the last one, so each step has had its turn.
        if (!fired) break;
        ++failures;
        const Model now = Take("Mix");
        if (raised) {
          EXPECT_EQ(now.rows, model.rows);
          EXPECT_EQ(now.text, model.text);
          // A failed operation keeps the earlier backup too.
          EXPECT_EQ(ContentsOf(PathOf("Mix.dbk")), "earlier");
          // The retry, nothing failing.
          if (kind == kIndex) {
            // A failed index change must leave the index file as it was byte by byte, not merely
            // with equal contents.
            EXPECT_EQ(ContentsOf(PathOf("Mix.idx")), index_file);
            Alter("Mix", indexed, no_backup);
          } else if (alter) {
            Alter("Mix", widened, no_backup);
          } else {
            Optimise("Mix", "ByPrice", no_backup);
          }
        }
        // Reached after a successful retry or after a failure that was tolerated; either way the
        // table must now have its new form, with 13 fields for the alter and 3 indexes for the
        // index change.
        auto cursor = OpenNamed(*directory_, "Mix");
        EXPECT_EQ(cursor->FieldCount(), alter ? 13 : 12);
        EXPECT_EQ(cursor->GetIndexCount(), kind == kIndex ? 3 : 2);
        EXPECT_EQ(ImageOf(*cursor, 12).size(), model.rows.size());
        EXPECT_EQ(TextKeysOf(*cursor, kMixNotes, "Notes"), model.text);
        cursor.reset();
        if (no_backup) {
          EXPECT_EQ(ContentsOf(PathOf("Mix.dbk")), "earlier");
        }
        // A failure after the swap (deleting the files set aside: the old
        // table's, or with a backup the earlier backup's) may leave one of
        // them; anything else is the table's or its backup's.
        size_t strays = 0;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
          const std::string name = entry.path().filename().string();
          if (name.rfind("Mix.", 0) != 0 && name != "duveze.lck") ++strays;
        }
        // After a raise the retry has run undisturbed and nothing may be left over. Without a
        // raise the step that failed may have been the deletion of one file.
        EXPECT_LE(strays, raised ? 0u : 1u);
      }
      // Guards against a loop that ends at once because no fault was ever reached.
      EXPECT_GT(failures, 5);
    }
  }
}

}  // namespace
}  // namespace engine::testing

namespace engine::testing {
namespace {

// The table recovered after a process died in the swap: when the data
// file is under the table's name, that is the table (old or new); when it
// is not, the files set aside (the backup names, or the newest temporary
// name) are the old table's and go back over whatever is there.
void RecoverAfterDeath(const fs::path& dir, bool no_backup) {
  std::string aside_base = "Mix";
  std::vector<std::string> extensions = {".dbk", ".ibk", ".bbk"};
  if (no_backup) {
    // Without a backup the old files sit under a temporary name that ends in an underscore and a
    // number, such as X_12. The highest number is the newest, and its stem is the base for all
    // three extensions.
    extensions = {".dat", ".idx", ".blb"};
    aside_base.clear();
    long newest = -1;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().stem().string();
      const size_t cut = name.rfind('_');
      if (entry.path().extension() != ".dat" || cut == std::string::npos || name == "Mix") continue;
      const long counter = std::stol(name.substr(cut + 1));
      if (counter > newest) {
        newest = counter;
        aside_base = name;
      }
    }
  }
  // If the data file is in place there is nothing to put back. If no temporary name was found
  // there is nothing to put back with.
  if (fs::exists(dir / "Mix.dat") || aside_base.empty()) return;
  const std::vector<std::string> own = {".dat", ".idx", ".blb"};
  for (size_t n = 0; n < 3; ++n) {
    // Both extension lists are in the same order: data, index, BLOB. The process may have died
    // between two moves, so a file that was not set aside yet is skipped and stays where it is.
    const fs::path aside = dir / (aside_base + extensions[n]);
    if (fs::exists(aside)) fs::rename(aside, dir / ("Mix" + own[n]));
  }
}

TEST_F(TableRebuild, AProcessDyingAtAnyStepLeavesACompleteTable) {
  MakeMix("Mix", 12, 9);
  const Model model = Take("Mix");
  const auto pristine = SaveFiles("Mix");
  const std::string dir = dir_.path();
  for (const bool no_backup : {false, true}) {
    SCOPED_TRACE(no_backup ? "no backup" : "backup");
    int deaths = 0;
    // The bound only keeps a fault from looping without end; normally the loop leaves when the
    // child runs through.
    for (int k = 1; k < 2000; ++k) {
      SCOPED_TRACE(k);
      PutFiles(pristine);
      // The process ends at the k-th file step.
      const int code = RunDyingAtCall(dir, platform::testing::kFileSteps, k, [&](TDataDirectory& directory) {
        TDataCursor cursor(directory, false);
        cursor.SetTableName("Mix");
        cursor.Exclusive = true;
        cursor.OptimizeTable("ByPrice", no_backup);
      });
      // Dying is expected, an engine error is not: it would mean that the operation noticed a
      // failure instead of being cut off.
      ASSERT_NE(code, kRaised);
      RecoverAfterDeath(dir_.path(), no_backup);
      // Optimising does not change rows or IDs, so the same model fits whether the old or the new
      // table survived.
      EXPECT_EQ(Take("Mix").rows, model.rows);
      if (code == kRanThrough) break;
      ++deaths;
    }
    EXPECT_GT(deaths, 10);
  }
}

}  // namespace
}  // namespace engine::testing

namespace engine::testing {
namespace {

// Another session (as another process would) tries to write the source
// each time the copy reports progress: the copy holds the table's read
// lock from its first record to its last, so every try is refused and the
// copy is the table as it was; afterwards the lock is free again.
struct WriterDuringCopy {
  TDataCursor* writer = nullptr;
  std::vector<TEngineErrorCode> answers;
  // Far above the keys MakeMix hands out, and raised before each try, so a refusal can never come
  // from the unique primary index.
  int32_t key = 500000;
  static void Hook(void* data, uint8_t percent) {
    auto* self = static_cast<WriterDuringCopy*>(data);
    // The last report is left out, because only tries made while records are still being copied
    // are to be counted.
    if (percent == 100) return;
    self->answers.push_back(self->Append());
  }
  // Returns the code of the refusal, or 0 when the record was written. The test calls it once more
  // after the copy to see that the lock is gone.
  TEngineErrorCode Append() {
    std::vector<uint8_t> record(writer->RecordSize());
    writer->InitNewRecord(record.data());
    ++key;
    writer->SetFieldData(kMixKey, record.data(), &key, false);
    try {
      writer->AppendRecord(record.data());
    } catch (const EDUVEZEEngineError& error) {
      return error.ErrorCode;
    }
    return 0;
  }
};

TEST_F(TableRebuild, CopyHoldsOneReadLockFromFirstToLastRecord) {
  MakeMix("Mix", 20, 13);
  const Model before = Take("Mix");
  TDataSession& other = engine_->AddSession();
  auto writer = OpenNamed(Open(other), "Mix");
  WriterDuringCopy during;
  during.writer = writer.get();
  {
    auto cursor = OpenNamed(*directory_, "Mix");
    cursor->Hooks.Progress.Routine = &WriterDuringCopy::Hook;
    cursor->Hooks.Progress.Data = &during;
    cursor->CopyTable("", "Twin", true);
  }
  // An empty list would satisfy the comparison below, so a minimum number of tries is required
  // first.
  EXPECT_GE(during.answers.size(), 5u);
  EXPECT_EQ(during.answers, std::vector<TEngineErrorCode>(during.answers.size(), DUVEZE_WRITELOCK));
  EXPECT_EQ(Take("Twin").rows, before.rows);
  EXPECT_EQ(during.Append(), 0);
}

}  // namespace
}  // namespace engine::testing

namespace engine::testing {
namespace {

// A table creation that fails at any write or flush leaves no file of the
// table behind, and a retry creates it.
TEST_F(TableRebuild, CreateFailingAtAnyStepLeavesNoFiles) {
  TTableDefinition definition = MixDefinition();
  // With stop words of its own the creation also has text parameters to write, and those steps are
  // made to fail as well.
  definition.StopWords = std::vector<std::string>{"and", "the"};
  auto files_of_fresh = [&] {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("Fresh.", 0) == 0) files.push_back(name);
    }
    return files;
  };
  int failures = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    const auto [raised, fired] = FailAt(k, [&] {
      TDataCursor maker(*directory_, false);
      maker.SetTableName("Fresh");
      maker.Exclusive = true;
      TTableDefinition copy = definition;
      maker.CreateTable(copy, false);
    });
    if (!fired) {
      // Past the last step: nothing failed, the table is there.
      EXPECT_FALSE(raised);
      break;
    }
    // A run can reach the failing step and still not raise, so this is checked apart from fired.
    if (raised) {
      ++failures;
      EXPECT_EQ(files_of_fresh(), std::vector<std::string>{});
      EXPECT_FALSE(directory_->TableExists("Fresh", false, false));
    }
    // When the failure was tolerated the table exists and would block the next creation, which
    // does not overwrite.
    if (directory_->TableExists("Fresh", false, false)) directory_->DeleteTable("Fresh");
  }
  EXPECT_GT(failures, 2);
  // The last run broke out of the loop before the deletion, so its table is still there to be
  // opened.
  auto cursor = OpenNamed(*directory_, "Fresh");
  EXPECT_EQ(cursor->FieldCount(), 12);
}

}  // namespace
}  // namespace engine::testing

namespace engine::testing {
namespace {

// An alter that renames a field, changes the description and adds an
// index keeps the records: failing at any write, flush, rename or delete
// it leaves the table as it was, names and indexes alike.
TEST_F(AlterCases, InPlaceChangeFailingAtAnyStepChangesNothing) {
  const std::map<uint32_t, std::string> original = Rows();
  for (const bool with_index : {false, true}) {
    SCOPED_TRACE(with_index ? "names and an index" : "names");
    TTableDefinition definition = Current();
    definition.Fields[1].SetName("Label");
    definition.Description = "renamed";
    if (with_index) {
      definition.Indexes.Places[1].SetName("ByLabel");
      definition.Indexes.Places[1].SetFieldNumber(0, 2);
      definition.Indexes.SecondaryCount = 1;
    }
    int failures = 0;
    // The files are not restored between steps: a failed alter has to leave T as it was, so the
    // next step starts from the same table.
    for (int k = 1;; ++k) {
      SCOPED_TRACE(k);
      const auto [raised, fired] = FailAt(k, [&] {
        Alter("T", definition);
      });
      if (!fired) break;
      if (!raised) continue;
      ++failures;
      EXPECT_EQ(Rows(), original);
      auto cursor = OpenNamed(*directory_, "T");
      EXPECT_EQ(cursor->GetFieldDesc(2).Definition.Name(), "Text");
      EXPECT_EQ(cursor->GetTableDescription(), "");
      EXPECT_EQ(cursor->GetIndexCount(), 0);
    }
    EXPECT_GE(failures, 1);
    {
      // The run that no longer reached its failing step has carried out the change, so the new
      // names and the index must be there now.
      auto cursor = OpenNamed(*directory_, "T");
      EXPECT_EQ(cursor->GetFieldDesc(2).Definition.Name(), "Label");
      EXPECT_EQ(cursor->GetIndexCount(), with_index ? 1 : 0);
    }
    EXPECT_EQ(Rows(), original);
    // A fresh T gives the second pass, with the index, the old names to start from.
    directory_->DeleteTable("T");
    MakeT();
  }
}

}  // namespace
}  // namespace engine::testing

namespace engine::testing {
namespace {

// In a directory that keeps idle tables open, a copy over a table that was
// used and closed replaces it; one still open refuses the swap and stays.
TEST_F(TableRebuild, CopyOverATableKeptOpenReplacesItWhenIdle) {
  MakeMix("Mix", 12, 17);
  const Model before = Take("Mix");
  TDataDirectory& keeping = Open(engine_->AddSession(), true);
  // The source stays open throughout, while Twin is used, closed and replaced in the same
  // directory.
  auto source = OpenNamed(keeping, "Mix");
  source->CopyTable("", "Twin", false);
  OpenNamed(keeping, "Twin").reset();  // used and closed: kept open, idle
  source->CopyTable("", "Twin", true);
  // Read through the fixture's own directory object, which belongs to another session than the one
  // that made the copy.
  EXPECT_EQ(Take("Twin").rows, before.rows);
  auto user = OpenNamed(keeping, "Twin");
  EXPECT_EQ(RaisedCode([&] { source->CopyTable("", "Twin", false); }), DUVEZE_OSEACCES);
  // The refused copy was asked for without indexes, so the two indexes still seen here prove that
  // the open table was not exchanged.
  EXPECT_EQ(user->GetIndexCount(), 2);
  EXPECT_EQ(ImageOf(*user, 12), before.rows);
}

}  // namespace
}  // namespace engine::testing
