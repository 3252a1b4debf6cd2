/*
 * Checks the on-disk format and the behaviour of TDataFile against tables built in a temporary
 * directory. A table is a 512-byte header, 768 bytes for each field definition, then fixed-size
 * records, and the tests compare or patch those bytes at their offsets. The fixture gives the
 * TDataFile objects of a test one engine and one stub table to share. CreateTable writes and
 * closes a table through one object, and the tests that use it then read the raw bytes or open the
 * path through another. Field definitions come before the records, and the header is written after
 * them because appending changes its counts.
 */
#include "engine/storage/data_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_password.h"
#include "engine/storage/record.h"
#include "platform/testing/fault_file_system.h"
#include "engine/storage/tests/storage_test_support.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/testing/temp_dir.h"
#include "engine/storage/tests/table_files_fixture.h"

namespace engine {
namespace {

using platform::testing::TempDir;
using testing::RaisedCode;
using testing::StartedEngine;
using testing::Bytes;

using testing::ReadFileBytes;
using testing::WriteFileBytes;

// A definition written byte by byte at its offsets.
Bytes DefinitionBytes(uint16_t number, const std::string& name, uint8_t type, uint16_t declared, uint16_t physical,
                      uint16_t offset) {
  // Bytes left unset stay zero, and the comparison with a written file relies on that. The name is
  // a length byte at 2 and its characters from 3, with no terminator. The two-byte values are
  // little-endian and packed, so 169 is an odd offset.
  Bytes d(768, 0);
  platform::StoreLE16(&d[0], number);
  d[2] = static_cast<uint8_t>(name.size());
  std::memcpy(&d[3], name.data(), name.size());
  d[164] = type;
  platform::StoreLE16(&d[166], declared);
  platform::StoreLE16(&d[169], physical);
  platform::StoreLE16(&d[172], offset);
  return d;
}

// Copies the raw image over the whole definition, so the input must not be longer than the field's
// own byte array; DefinitionBytes yields 768.
TFieldDefinition FromBytes(const Bytes& bytes) {
  TFieldDefinition field;
  std::copy(bytes.begin(), bytes.end(), field.Bytes.begin());
  return field;
}

// Name: a 10-character string at 25 (11 + 1 bytes); Count: an integer at 37
// (4 + 1); Price: a float at 42 (8 + 1). 25 + 12 + 5 + 9 = 51, so 56.
const Bytes kName = DefinitionBytes(1, "Name", 1, 10, 11, 25);
// The declared size is 0 because only the string field has a length to declare; the physical size
// of 4 is what moves the next field on, 37 + 1 + 4 = 42.
const Bytes kCount = DefinitionBytes(2, "Count", 6, 0, 4, 37);
const Bytes kPrice = DefinitionBytes(3, "Price", 7, 0, 8, 42);

std::vector<TFieldDefinition> ThreeFields() { return {FromBytes(kName), FromBytes(kCount), FromBytes(kPrice)}; }

// Every file object made here points at the same table_, so a test changes the password or the
// read-ahead there and the next Open or read works with it.
class DataFile : public ::testing::Test {
 protected:
  // Reads one page ahead unless a test asks for more.
  DataFile() { table_.read_ahead = 1; }

  std::string Path() const { return dir_ / "Parts.dat"; }

  // Returns a file that is named but not yet created or opened. It keeps a pointer to table_, so
  // it must not outlive the fixture. Calling this twice gives two independent handles on one path,
  // as the refresh and lock tests need.
  std::unique_ptr<TDataFile> NewFile() {
    auto file = std::make_unique<TDataFile>(*engine_, &table_);
    file->FileName = Path();
    return file;
  }

  // A new three-field table with `records` records (record n: Name "part<n>",
  // Count n, Price n / 2), written and closed.
  void CreateTable(int records, TDataPassword* password = nullptr) {
    // The password is in place before the first record is appended, so definitions and records are
    // both enciphered when written. It stays in table_ after the return, and a test that wants to
    // be without it must clear it.
    auto file = NewFile();
    file->CreateFile();
    file->BuildFieldDefs(ThreeFields());
    if (password) {
      table_.password = password;
      file->SetEncrypted(true);
      file->SetPasswordDigest(password->EncipheredDigest());
    }
    for (int n = 1; n <= records; ++n) AppendRecord(*file, n);
    // Records go out first, then the header with the counts the appends left in memory, then the
    // definitions. This single header write is what brings the change counter of a new table to 1.
    file->FlushBuffers(false);
    file->WriteHeader(true);
    file->WriteFieldDefs();
    file->Close();
  }

  // Appends record n to a file without deleted records, where the free record number is simply the
  // next unused one. Calls must therefore run from 1 upwards without gaps. The physical number,
  // the RecordID and the record count are separate values, and each is advanced here by its own
  // call.
  static void AppendRecord(TDataFile& file, int n) {
    TRecord* record = nullptr;
    ASSERT_EQ(file.GetFreeRecord(), static_cast<uint32_t>(n));
    ASSERT_TRUE(file.GetRecord(nullptr, n, false, 0, record));
    record->SetPhysicalNumber(static_cast<uint32_t>(n));
    record->SetRecordID(file.NextRecordID());
    uint8_t* data = record->Data();
    const std::string name = "part" + std::to_string(n);
    // A flag byte of 1 comes before each value: 25 for the name at 26, 37 for the integer at 38,
    // 42 for the float at 43. The copy includes the terminating zero, so "part1" takes 6 of the 11
    // bytes.
    data[25] = 1;
    std::memcpy(data + 26, name.c_str(), name.size() + 1);
    data[37] = 1;
    platform::StoreLE32(data + 38, static_cast<uint32_t>(n));
    data[42] = 1;
    platform::StoreLEDouble(data + 43, n / 2.0);
    // Values stored through the Data() pointer bypass the setters, so the record has to be marked
    // as changed by hand before its buffer is released.
    record->SetDirty(true);
    file.IncRecordCount();
    file.ReleaseBuffer(record);
  }

  // The order of these members matters: table_ is built from engine_ and dir_, so both must be
  // declared above it. Destruction runs the other way, table_ first.
  StartedEngine engine_;
  TempDir dir_;
  testing::StubTable table_{*engine_, dir_.path()};
};

// The header bytes a new three-field table is expected to hold, the write
// time left out (it is checked on its own).
Bytes ExpectedHeader(const TDataEngine& engine, uint32_t counter, uint32_t records, uint8_t encrypted,
                     const TMD5Digest& password_digest) {
  // Offset 29 holds the next physical record number, one more than the records written: a table
  // with 1 record has 2 there and 1 at both 33 and 41. Bytes not set here are expected to be zero,
  // including 63 to 70, which callers must clear in the bytes they compare.
  Bytes h(512, 0);
  platform::StoreLE32(&h[0], counter);
  h[8] = 6;
  std::copy(engine.SignatureDigest().begin(), engine.SignatureDigest().end(), &h[9]);
  platform::StoreLE32(&h[29], records + 1);
  platform::StoreLE32(&h[33], records);  // last RecordID
  platform::StoreLE32(&h[41], records);
  platform::StoreLE16(&h[45], 56);
  platform::StoreLE16(&h[47], 3);
  h[172] = encrypted;
  std::copy(password_digest.begin(), password_digest.end(), &h[173]);
  h[197] = 1;  // written as the image held it: changed
  return h;
}

void ExpectWriteTimeIsNow(const Bytes& file) {
  const double stored = platform::LoadLEDouble(&file[63]);
  EXPECT_LT(stored, 0);
  EXPECT_NEAR(stored + 693594, platform::LocalDateTime(), 1.0 / 24);
}

TEST_F(DataFile, ThreeFieldTableBytes) {
  CreateTable(1);
  Bytes bytes = ReadFileBytes(Path());
  // 512 + 2304 + 56 = 2872 bytes, so nothing lies between the parts and nothing follows the last
  // record. Records start at 2816.
  ASSERT_EQ(bytes.size(), 512u + 3 * 768 + 56);
  ExpectWriteTimeIsNow(bytes);
  // The end of the range is exclusive: the eight bytes 63 to 70 are cleared, and the description's
  // length byte at 71 still takes part in the comparison.
  std::fill(&bytes[63], &bytes[71], 0);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 512), ExpectedHeader(*engine_, 1, 1, 0, {}));
  EXPECT_EQ(Bytes(bytes.begin() + 512, bytes.begin() + 512 + 768), kName);
  EXPECT_EQ(Bytes(bytes.begin() + 512 + 768, bytes.begin() + 512 + 1536), kCount);
  EXPECT_EQ(Bytes(bytes.begin() + 512 + 1536, bytes.begin() + 512 + 2304), kPrice);

  Bytes record(56, 0);
  record[1] = 1;  // its own number
  record[5] = 1;  // RecordID
  record[25] = 1;
  std::memcpy(&record[26], "part1", 6);
  record[37] = 1;
  record[38] = 1;
  record[42] = 1;
  platform::StoreLEDouble(&record[43], 0.5);
  EXPECT_EQ(Bytes(bytes.begin() + 2816, bytes.end()), record);
}

TEST_F(DataFile, EncryptedTableBytes) {
  TDataPassword password(*engine_, nullptr);
  password.SetPassword("Sesame");
  CreateTable(1, &password);
  Bytes bytes = ReadFileBytes(Path());
  // The size is the same as for the plain table, so enciphering must not lengthen the definitions
  // or the record.
  ASSERT_EQ(bytes.size(), 512u + 3 * 768 + 56);

  // +173: the password's digest enciphered with the key made from it.
  std::vector<uint8_t> key;
  engine_->CryptoInit(MD5String("Sesame"), key);
  TMD5Digest stored = MD5String("Sesame");
  engine_->EncryptBuffer(key, stored);
  // The header is compared in the clear apart from the digest at 173, so the encrypted flag at 172
  // can be read before a key is known.
  std::fill(&bytes[63], &bytes[71], 0);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 512), ExpectedHeader(*engine_, 1, 1, 1, stored));

  // The definitions are enciphered as one block, the record on its own.
  Bytes definitions = kName;
  definitions.insert(definitions.end(), kCount.begin(), kCount.end());
  definitions.insert(definitions.end(), kPrice.begin(), kPrice.end());
  engine_->EncryptBuffer(key, definitions);
  EXPECT_EQ(Bytes(bytes.begin() + 512, bytes.begin() + 2816), definitions);
  Bytes record(bytes.begin() + 2816, bytes.end());
  engine_->DecryptBuffer(key, record);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[26])), "part1");

  // Reading it back needs the password.
  auto file = NewFile();
  // CreateTable left the password in table_; without this line the first Open would succeed. The
  // refused Open must leave the object closed and reusable, since the same one opens the table
  // once the password is back.
  table_.password = nullptr;
  EXPECT_EQ(RaisedCode([&] { file->Open(); }), DUVEZE_NOTSUFFTABLERIGHTS);
  EXPECT_FALSE(file->Opened());
  table_.password = &password;
  file->Open();
  EXPECT_EQ(file->FindFieldByName("price")->Offset(), 42);
  TRecord* read = nullptr;
  ASSERT_TRUE(file->GetRecord(nullptr, 1, false, 0, read));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read->Data() + 26)), "part1");
  file->ReleaseBuffer(read);
}

TEST_F(DataFile, OpensWhatItWrote) {
  CreateTable(30);
  table_.read_ahead = 8;
  auto file = NewFile();
  file->Open();
  EXPECT_EQ(file->RecordSize(), 56u);
  EXPECT_EQ(file->GetFieldCount(), 3);
  EXPECT_EQ(file->GetRecordCount(), 30u);
  EXPECT_EQ(file->GetLastRecordID(), 30u);
  EXPECT_EQ(file->GetBufferAreaOffset(), 512u + 3 * 768);
  EXPECT_EQ(file->GetLastBufferNumber(), 30);
  EXPECT_FALSE(file->HeaderChanged());
  EXPECT_FALSE(file->DefinitionsChanged());
  // The buffer limit divides by 92, not 56, so every buffered record is charged 36 bytes on top of
  // its size.
  EXPECT_EQ(file->GetMaxBufferCount(), engine_->MaxTableDataBufferSize / (56 + 36));
  EXPECT_EQ(file->GetReadAheadLimit(), std::min(file->Capacity() / 2, TDataFile::kMaxReadAheadBytes / 56));
  // Four records cost three reads, because record 2 is already in memory from the block that was
  // fetched for record 1. Changing the order or the read-ahead of 8 changes the expected count.
  for (int n : {30, 1, 17, 2}) {
    TRecord* record = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, n, true, 1, record));
    EXPECT_EQ(record->GetRecordID(), static_cast<uint32_t>(n));
    EXPECT_EQ(platform::LoadLE32(record->Data() + 38), static_cast<uint32_t>(n));
    EXPECT_EQ(record->GetStatus(), 0);
    EXPECT_EQ(record->GetNextFreeRecord(), 0u);
    file->ReleaseBuffer(record);
  }
  EXPECT_EQ(file->Reads(), 3);  // 30, then 1..8, then 17..24
}

TEST_F(DataFile, OpenRefusals) {
  CreateTable(2);
  const Bytes good = ReadFileBytes(Path());
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    uint16_t code;
  };
  TMD5Digest other = MD5String("OTHER_ENGINE");
  // A code of 0 means Open must succeed. With two records the file has 2928 bytes, while five
  // definitions would need 512 + 3840 = 4352, hence the refusal of that count. The last two cases
  // carry wrong values that Open tolerates: the record size is worked out again and the
  // description is limited to 100 characters.
  const Case cases[] = {
      {"sound", [](Bytes&) {}, 0},
      {"older format", [](Bytes& b) { b[8] = 5; }, DUVEZE_OLDVERSION},
      {"format 0", [](Bytes& b) { b[8] = 0; }, DUVEZE_OLDVERSION},
      {"newer format", [](Bytes& b) { b[8] = 7; }, DUVEZE_BADSIGNATURE},
      {"another engine", [&](Bytes& b) { std::copy(other.begin(), other.end(), &b[9]); }, DUVEZE_BADSIGNATURE},
      {"1,025 fields", [](Bytes& b) { platform::StoreLE16(&b[47], 1025); }, DUVEZE_HEADERCORRUPT},
      {"definitions past the end", [](Bytes& b) { platform::StoreLE16(&b[47], 5); }, DUVEZE_HEADERCORRUPT},
      {"short header", [](Bytes& b) { b.resize(300); }, DUVEZE_HEADERCORRUPT},
      {"empty file", [](Bytes& b) { b.clear(); }, DUVEZE_HEADERCORRUPT},
      {"wrong record size", [](Bytes& b) { platform::StoreLE16(&b[45], 8); }, 0},
      {"long description", [](Bytes& b) { b[71] = 250; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy of the good bytes, so damage does not add up from one
    // case to the next.
    Bytes bytes = good;
    c.damage(bytes);
    WriteFileBytes(Path(), bytes);
    auto file = NewFile();
    EXPECT_EQ(RaisedCode([&] { file->Open(); }), c.code);
    EXPECT_EQ(file->Opened(), c.code == 0);
    if (c.code == 0) {
      EXPECT_EQ(file->RecordSize(), 56u);  // from the definitions, whatever the header says
      EXPECT_LE(file->GetDescription().size(), 100u);
    } else {
      // A refusal must also say which table failed: the file name without its extension, and the
      // directory as the database.
      const TEngineErrorContext context = engine_->ErrorContext();
      EXPECT_EQ(context.TableName, "Parts");
      EXPECT_EQ(context.DatabaseName, dir_.path());
    }
  }
}

// A table made by an engine with another signature opens when it carries the
// default signature's digest.
TEST_F(DataFile, TheDefaultSignatureIsAlwaysAccepted) {
  // The table is created before the signature changes, so it carries the default digest, and the
  // first Open below happens under the custom one. Acceptance works in one direction only: once
  // the engine is back on the default, a table with the custom digest is refused.
  CreateTable(1);
  engine_->SetEngineSignature("CUSTOM_SIG");
  auto file = NewFile();
  file->Open();
  file->Close();
  Bytes bytes = ReadFileBytes(Path());
  const TMD5Digest custom = MD5String("CUSTOM_SIG");
  std::copy(custom.begin(), custom.end(), &bytes[9]);
  WriteFileBytes(Path(), bytes);
  file->Open();  // this engine's own signature
  file->Close();
  engine_->SetEngineSignature(kDefaultEngineSignature);
  EXPECT_EQ(RaisedCode([&] { file->Open(); }), DUVEZE_BADSIGNATURE);
}

TEST_F(DataFile, MutatedFilesOpenSoundOrRaise) {
  CreateTable(6);
  const Bytes good = ReadFileBytes(Path());
  // The fixed seed makes the 400 rounds repeatable, so a failing round can be run again. A round
  // overwrites 1 to 6 bytes, and about one in eight also cuts the file to a random shorter length,
  // possibly to nothing.
  std::mt19937 random(7);
  int opened = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes bytes = good;
    const int flips = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < flips; ++i) {
      // Mostly the header and the definitions' sizes and offsets.
      const size_t at = random() % 2 == 0 ? random() % 200 : 512 + random() % (3 * 768);
      bytes[at] = static_cast<uint8_t>(random());
    }
    if (random() % 8 == 0) bytes.resize(random() % bytes.size());
    WriteFileBytes(Path(), bytes);
    auto file = NewFile();
    // Only the engine's own exception counts as a proper refusal; another exception type would
    // escape and fail the test.
    try {
      file->Open();
    } catch (const EDUVEZEEngineError&) {
      EXPECT_FALSE(file->Opened());
      continue;
    }
    ++opened;
    // A file that does open may still hold odd definitions, so names must stay within 60
    // characters and the fit check must cope with each field, whatever its answer.
    for (const TFieldDefinition& field : file->FieldDefinitions()) {
      EXPECT_LE(field.Name().size(), 60u);
      (void)file->FieldFitsRecord(field);
    }
    // A damaged header can claim a huge number of records, so at most ten are tried. A read may
    // raise, but a record that is returned must have the size the file reports.
    const int32_t last = std::min(file->GetLastBufferNumber(), 10);
    for (int32_t n = 1; n <= last; ++n) {
      TRecord* record = nullptr;
      try {
        if (file->GetRecord(nullptr, n, true, 1, record)) {
          EXPECT_EQ(record->Size(), static_cast<int32_t>(file->RecordSize()));
          file->ReleaseBuffer(record);
        }
      } catch (const EDUVEZEEngineError&) {
      }
    }
    file->Close();
  }
  // Without this the test would also pass if every damaged file were refused and the checks on
  // opened files never ran.
  EXPECT_GT(opened, 0);
}

TEST_F(DataFile, RecordLayoutLimits) {
  auto file = NewFile();
  file->CreateFile();
  TFieldDefinition text;
  text.SetDataType(1);
  text.SetDeclaredSize(10);
  ASSERT_TRUE(SetFieldPhysicalSize(text));
  file->BuildFieldDefs(std::vector<TFieldDefinition>{text});
  EXPECT_EQ(file->RecordSize(), 40u);  // 25 + 12 = 37, rounded to 40
  EXPECT_EQ(file->StoredRecordSize(), 40);

  // A skipped field counts as a field but takes no room in the record, so the size stays at 40
  // with two fields.
  TFieldDefinition skipped = text;
  skipped.SetLayoutSkip(true);
  file->BuildFieldDefs(std::vector<TFieldDefinition>{text, skipped});
  EXPECT_EQ(file->RecordSize(), 40u);
  EXPECT_EQ(file->GetFieldCount(), 2);

  TFieldDefinition blob;
  blob.SetDataType(3);
  ASSERT_TRUE(SetFieldPhysicalSize(blob));
  file->BuildFieldDefs(std::vector<TFieldDefinition>(128, blob));
  EXPECT_EQ(file->GetBlobFieldCount(), 128);
  // The 129th blob field is one too many, and the refused call must leave the earlier 128 fields
  // in force.
  EXPECT_EQ(RaisedCode([&] { file->BuildFieldDefs(std::vector<TFieldDefinition>(129, blob)); }), DUVEZE_BLOBLIMIT);
  EXPECT_EQ(file->GetFieldCount(), 128);  // unchanged
  TFieldDefinition wide;
  wide.SetDataType(9);
  wide.SetDeclaredSize(30000);
  ASSERT_TRUE(SetFieldPhysicalSize(wide));
  file->BuildFieldDefs(std::vector<TFieldDefinition>(2, wide));  // 25 + 60,002 = 60,027 -> 60,032
  EXPECT_EQ(file->RecordSize(), 60032u);
  // Three wide fields need 25 + 90,003 = 90,028 bytes and are refused for size. The 1,025 short
  // ones need only 25 + 12,300 = 12,325, far below the 60,032 accepted above, so there it is the
  // number of fields that is refused.
  EXPECT_EQ(RaisedCode([&] { file->BuildFieldDefs(std::vector<TFieldDefinition>(3, wide)); }), DUVEZE_RECTOOBIG);
  EXPECT_EQ(RaisedCode([&] { file->BuildFieldDefs(std::vector<TFieldDefinition>(1025, text)); }), DUVEZE_FLDLIMIT);
  EXPECT_EQ(file->RecordSize(), 60032u);
}

TEST_F(DataFile, CountersMarksAndWrites) {
  CreateTable(0);
  auto file = NewFile();
  file->Open();
  const uint32_t counter = file->GetChangeCount();
  EXPECT_FALSE(file->WriteHeader(false));  // nothing to write

  file->SetLocaleID(1031);
  file->SetMajorVersion(2);
  EXPECT_TRUE(file->HeaderChanged());
  EXPECT_EQ(file->GetChangeCount(), counter);  // setters mark without counting
  // MarkHeaderChanged raises the counter by one and tells the table; the write that follows raises
  // it once more, which gives the + 2 below.
  file->MarkHeaderChanged();
  EXPECT_EQ(file->GetChangeCount(), counter + 1);
  EXPECT_TRUE(table_.changed);
  EXPECT_TRUE(file->WriteHeader(false));
  EXPECT_EQ(file->GetChangeCount(), counter + 2);
  EXPECT_FALSE(file->HeaderChanged());

  // RecordIDs run up to 2147483647 and then start again at 1, never at 0. A stored value beyond
  // that range, such as 0xFFFFFFF0, also leads to 1.
  file->SetLastRecordID(2147483646);
  EXPECT_EQ(file->NextRecordID(), 2147483647u);
  EXPECT_EQ(file->NextRecordID(), 1u);
  file->SetLastRecordID(0xFFFFFFF0u);
  EXPECT_EQ(file->NextRecordID(), 1u);
  // Text index numbers and blob stamps come from one counter: the first call gives 1, the second
  // gives 2, and the getter then reports 2.
  EXPECT_EQ(file->NextTextIndexCounter(), 1u);
  EXPECT_EQ(file->NextBlobStamp(), 2u);
  EXPECT_EQ(file->GetTextIndexCounter(), 2u);

  file->SetHeaderProperties(1031, 3, 77, 512, 4096, "Stock parts", {}, false, 9);
  EXPECT_EQ(file->GetLastAutoInc(), 77u);
  EXPECT_EQ(file->GetBlobBlockSize(), 512u);
  EXPECT_EQ(file->GetIndexPageSize(), 4096u);
  EXPECT_EQ(file->GetDescription(), "Stock parts");
  EXPECT_EQ(file->GetMinorVersion(), 9);
  file->SetDescription(std::string(120, 'd'));
  EXPECT_EQ(file->GetDescription(), std::string(100, 'd'));
  file->SetLastUpdated(45000.25);
  EXPECT_DOUBLE_EQ(file->GetLastUpdated(), 45000.25);
  EXPECT_DOUBLE_EQ(platform::LoadLEDouble(file->HeaderImage().data() + 63), 45000.25 - 693594);
  // The count is already 0 and must stay there, not wrap round to the largest unsigned number.
  file->DecRecordCount();
  EXPECT_EQ(file->GetRecordCount(), 0u);
  // Puts the long description on disk before the second handle opens the file, so that handle
  // writes it back unchanged and the refresh below finds it again.
  file->WriteHeader(false);

  // Nothing has been written since this handle's own write, so there is nothing to take over.
  // After the other handle writes its header the same call returns true and brings in the new
  // record count.
  EXPECT_FALSE(file->RefreshHeader());
  auto other = NewFile();
  other->Open();
  other->IncRecordCount();
  other->WriteHeader(false);
  EXPECT_TRUE(file->RefreshHeader());
  EXPECT_EQ(file->GetRecordCount(), 1u);
  EXPECT_EQ(file->GetDescription(), std::string(100, 'd'));
}

TEST_F(DataFile, AShortHeaderWriteRaisesAndStaysPending) {
  CreateTable(0);
  platform::testing::FaultFileSystem fs("Parts.dat");
  auto file = NewFile();
  file->Open();
  const Bytes before = ReadFileBytes(Path());
  const uint32_t counter = file->GetChangeCount();
  file->SetLastAutoInc(41);
  // Only a write of the full 512 bytes at offset 0 is hit, so other writes go through. It stores
  // 100 bytes and then reports a full disk.
  fs.Arm(platform::testing::Fault::Every(platform::testing::kWriteOp)
             .When([](int64_t offset, int64_t count) { return offset == 0 && count == 512; })
             .Short(100)
             .Error(ENOSPC));
  EXPECT_EQ(RaisedCode([&] { file->WriteHeader(false); }), DUVEZE_WRITEERR);
  // The change is still pending and the counter is back at its old value, so the retry after
  // Disarm advances it by exactly one and puts 41 at offset 37.
  EXPECT_TRUE(file->HeaderChanged());
  EXPECT_EQ(file->GetChangeCount(), counter);
  EXPECT_EQ(file->GetLastAutoInc(), 41u);
  fs.Disarm();
  EXPECT_TRUE(file->WriteHeader(false));
  EXPECT_EQ(file->GetChangeCount(), counter + 1);
  const Bytes after = ReadFileBytes(Path());
  EXPECT_EQ(platform::LoadLE32(&after[0]), counter + 1);
  EXPECT_EQ(platform::LoadLE32(&after[37]), 41u);
  EXPECT_EQ(after.size(), before.size());
}

// A refresh that cannot read the header raises and leaves the open file's
// image as it was: a later header write must not store a blank header.
TEST_F(DataFile, AFailedRefreshKeepsTheHeader) {
  CreateTable(2);
  auto file = NewFile();
  file->Open();
  const std::array<uint8_t, kDataHeaderSize> before = file->HeaderImage();
  // Cuts the file inside the header, so a refresh can read only 100 of the 512 bytes.
  std::filesystem::resize_file(Path(), 100);
  EXPECT_EQ(RaisedCode([&] { file->RefreshHeader(); }), DUVEZE_HEADERCORRUPT);
  EXPECT_EQ(file->HeaderImage(), before);
  EXPECT_EQ(file->GetFieldCount(), 3);
  EXPECT_EQ(file->GetRecordCount(), 2u);
  // Nothing is marked as changed here, so the argument true is needed to force the write. It
  // restores the header from memory and brings the file back to at least 512 bytes.
  file->WriteHeader(true);
  file->Close();
  const Bytes bytes = ReadFileBytes(Path());
  ASSERT_GE(bytes.size(), 512u);
  EXPECT_EQ(bytes[8], 6);
  EXPECT_EQ(platform::LoadLE16(&bytes[47]), 3);
}

TEST_F(DataFile, FieldLookups) {
  CreateTable(0);
  auto file = NewFile();
  file->Open();
  // RecordID and RecordHash are not among the three stored definitions; they describe the record's
  // own leading bytes and are reached through the numbers 65535 and 65534. RecordID covers bytes 5
  // to 8 and RecordHash 9 to 24, right up to the first field at 25.
  for (const char* name : {"RecordID", "recordid", "RECORDID"}) {
    TFieldDefinition* id = file->FindFieldByName(name);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->Number(), 65535);
    EXPECT_EQ(id->Offset(), 5);
    EXPECT_EQ(id->PhysicalSize(), 4);
    EXPECT_EQ(id->DataType(), 6);
    EXPECT_EQ(file->FieldPositionByName(name), 65535);
  }
  TFieldDefinition* hash = file->GetFieldDef(65534);
  EXPECT_EQ(hash->Name(), "RecordHash");
  EXPECT_EQ(hash->SubType(), 100);
  EXPECT_EQ(hash->DeclaredSize(), 16);
  EXPECT_EQ(hash->Offset(), 9);
  EXPECT_EQ(file->FieldPositionByName("recordhash"), 65534);
  EXPECT_EQ(file->FieldPositionByName("COUNT"), 2);
  // Positions start at 1, so 0 can stand for "not found", and asking for the definition at 0 gives
  // null.
  EXPECT_EQ(file->FieldPositionByName("Missing"), 0);
  EXPECT_EQ(file->FindFieldByNumber(3)->Name(), "Price");
  EXPECT_EQ(file->FindFieldByNumber(3)->Position(), 3);
  EXPECT_EQ(file->FindFieldByNumber(9), nullptr);
  EXPECT_EQ(file->GetFieldDef(4), nullptr);
  EXPECT_EQ(file->GetFieldDef(0), nullptr);

  TFieldDefinition change;
  change.SetNumber(2);
  change.SetName("Quantity");
  change.SetDescription("on hand");
  change.SetRequired(true);
  change.SetDataType(1);
  change.SetPhysicalSize(99);
  change.SetOffset(300);
  change.SetDefaultText("0");
  // Only the descriptive parts are taken over: name, description, required flag and default text.
  // Type, physical size and offset keep their old values, because existing records are laid out by
  // them.
  file->SetFieldDef(2, change);
  EXPECT_TRUE(file->DefinitionsChanged());
  const TFieldDefinition& stored = *file->GetFieldDef(2);
  EXPECT_EQ(stored.Name(), "Quantity");
  EXPECT_EQ(stored.Description(), "on hand");
  EXPECT_TRUE(stored.Required());
  EXPECT_EQ(stored.DefaultText(), "0");
  EXPECT_EQ(stored.DataType(), 6);
  EXPECT_EQ(stored.PhysicalSize(), 4);
  EXPECT_EQ(stored.Offset(), 37);
  file->WriteFieldDefs();
  EXPECT_FALSE(file->DefinitionsChanged());
  file->Close();
  file->Open();
  EXPECT_EQ(file->FieldPositionByName("quantity"), 2);
}

TEST_F(DataFile, RecordHeaderAndTheFreeChain) {
  CreateTable(3);
  auto file = NewFile();
  file->Open();
  TRecord* record = nullptr;
  ASSERT_TRUE(file->GetRecord(nullptr, 2, false, 0, record));
  // Record 2 already holds this number, and setting it again must not make the buffer dirty.
  record->SetPhysicalNumber(2);
  EXPECT_FALSE(record->Dirty());
  // Deleting record 2: status 1, linked in front of the (empty) chain.
  record->SetStatus(kRecordDeleted);
  record->SetNextFreeRecord(0);
  EXPECT_TRUE(record->Dirty());
  EXPECT_EQ(record->GetNextFreeRecord(), 0u);
  // The record's setters do not touch the file header, so whoever deletes a record also moves the
  // head of the chain and lowers the count.
  file->SetFreeRecordHead(2);
  file->DecRecordCount();
  TMD5Digest hash = MD5String("record");
  record->SetRecordHash(hash);
  EXPECT_EQ(record->GetRecordHash(), hash);
  file->ReleaseBuffer(record);
  EXPECT_EQ(file->GetFreeRecord(), 2u);
  ASSERT_TRUE(file->GetRecord(nullptr, 3, false, 0, record));
  record->SetStatus(kRecordDeleted);
  // Record 3 goes in front of record 2, so the chain reads 3, 2, 0 from the head, and the record
  // deleted last is the first to be offered again.
  record->SetNextFreeRecord(2);
  EXPECT_EQ(record->GetNextFreeRecord(), 2u);
  file->ReleaseBuffer(record);
  file->SetFreeRecordHead(3);
  file->FlushBuffers(false);
  file->WriteHeader(false);
  file->Close();

  // Opening the file again shows that status, links and hash came from disk and not from a buffer.
  file->Open();
  EXPECT_EQ(file->GetFreeRecord(), 3u);
  ASSERT_TRUE(file->GetRecord(nullptr, 3, false, 0, record));
  EXPECT_EQ(record->GetNextFreeRecord(), 2u);
  file->ReleaseBuffer(record);
  ASSERT_TRUE(file->GetRecord(nullptr, 2, false, 0, record));
  EXPECT_EQ(record->GetStatus(), kRecordDeleted);
  EXPECT_EQ(record->GetNextFreeRecord(), 0u);
  EXPECT_EQ(record->GetRecordHash(), hash);
  file->ReleaseBuffer(record);
}

TEST_F(DataFile, EmptyingResetsTheCountersAndKeepsTheDefinitions) {
  CreateTable(5);
  auto file = NewFile();
  file->Open();
  file->SetFreeRecordHead(4);
  file->EmptyFile();
  EXPECT_EQ(file->GetChangeCount(), 0u);
  // The head set to 4 is gone with the records; with no deleted record left, the free number is
  // the next new one, 1.
  EXPECT_EQ(file->GetFreeRecord(), 1u);
  EXPECT_EQ(file->GetLastBufferNumber(), 0);
  EXPECT_EQ(file->GetRecordCount(), 0u);
  EXPECT_EQ(file->GetLastRecordID(), 0u);
  EXPECT_TRUE(file->HeaderChanged());
  file->WriteHeader(false);
  // Header and definitions remain, 2816 bytes, and the record area is cut off. The write that
  // precedes this takes the counter from 0 to 1.
  EXPECT_EQ(ReadFileBytes(Path()).size(), 512u + 3 * 768);
  EXPECT_EQ(file->GetChangeCount(), 1u);
  EXPECT_EQ(file->GetFieldCount(), 3);
}

TEST_F(DataFile, AFullTableTakesNoMoreRecords) {
  CreateTable(1);
  Bytes bytes = ReadFileBytes(Path());
  // Patching the next record number at 29 brings the table to its limit without writing that many
  // records. The refused request must not move this number on.
  platform::StoreLE32(&bytes[29], static_cast<uint32_t>(engine_->MaxRecordCount()) + 1);
  WriteFileBytes(Path(), bytes);
  auto file = NewFile();
  file->Open();
  TRecord* record = nullptr;
  EXPECT_EQ(RaisedCode([&] { file->GetRecord(nullptr, file->GetLastBufferNumber() + 1, false, 0, record); }),
            DUVEZE_TABLEFULL);
  EXPECT_EQ(file->GetNextPhysicalRecord(), static_cast<uint32_t>(engine_->MaxRecordCount()) + 1);
}

TEST_F(DataFile, RecordTableAndSemaphoreLocks) {
  CreateTable(0);
  auto a = NewFile();
  auto b = NewFile();
  a->Open();
  b->Open();
  // The two handles stand for two users of one table, so a lock taken through one must be seen by
  // the other.
  EXPECT_TRUE(a->LockRecord(1));
  EXPECT_FALSE(b->LockRecord(1));
  EXPECT_TRUE(b->LockRecord(2));
  EXPECT_FALSE(b->LockTable());  // a record is locked
  // Semaphores are apart from record locks: number 1 is granted although record 1 is locked. Valid
  // numbers are 1 to 1024, and an invalid one returns false without raising.
  EXPECT_TRUE(b->LockSemaphore(1));
  EXPECT_FALSE(a->LockSemaphore(1));
  EXPECT_TRUE(a->LockSemaphore(1024));
  EXPECT_FALSE(a->LockSemaphore(1025));
  EXPECT_FALSE(a->LockSemaphore(0));
  EXPECT_FALSE(a->LockRecord(0));
  EXPECT_TRUE(a->UnlockRecord(1));
  EXPECT_TRUE(b->UnlockRecord(2));
  // The table lock is granted once both record locks are gone, even though each handle still holds
  // a semaphore. It then blocks record locks up to the highest record number.
  EXPECT_TRUE(a->LockTable());
  EXPECT_FALSE(b->LockRecord(static_cast<uint32_t>(engine_->MaxRecordCount())));
  EXPECT_TRUE(a->UnlockTable());
  EXPECT_TRUE(b->UnlockSemaphore(1));
  EXPECT_TRUE(a->UnlockSemaphore(1024));
}

}  // namespace
}  // namespace engine
